/*
 * Parses semantic versions strictly and puts them in a total order. parse_semver cuts off build
 * metadata and the pre-release, reads the three numbers from what remains, then splits the two cut
 * pieces into identifiers. compare_semver walks the parts in order of weight and, unlike the
 * precedence in the standard, lets build metadata break a tie, so two versions are equal only when
 * every part matches.
 */
#include "update/semver.h"

#include <algorithm>
#include <charconv>

#include "core/strings.h"

namespace hub::update {
namespace {

// Empty text is not a number, which is what makes "1..2" fail.
bool is_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

ErrorOr<std::uint64_t> parse_number(std::string_view text, std::string_view part) {
  if (!is_digits(text)) return fail(concat("invalid ", part, " version number `", text, "`"));
  // A lone "0" is allowed, "01" is not.
  if (text.size() > 1 && text.front() == '0') {
    return fail(concat("invalid leading zero in ", part, " version number `", text, "`"));
  }
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The text is known to be all digits here, so only overflow can fail: 18446744073709551616 is
  // one more than the type holds.
  if (error != std::errc() || end != text.data() + text.size()) {
    return fail(concat(part, " version number `", text, "` is too large"));
  }
  return value;
}

// Splits at dots and needs at least one identifier, with none empty: "beta.1" gives "beta" and
// "1", while "beta." fails on the empty text after its dot. The flag separates the two uses:
// "1.0.0-01" is refused but "1.0.0+01" is accepted.
ErrorOr<std::vector<std::string>> parse_identifiers(std::string_view text, std::string_view part,
                                                    bool numbers_without_leading_zero) {
  std::vector<std::string> identifiers;
  while (true) {
    auto dot = text.find('.');
    auto identifier = text.substr(0, dot);
    if (!is_identifier(identifier))
      return fail(concat("invalid ", part, " identifier `", identifier, "`"));
    if (numbers_without_leading_zero && is_digits(identifier) && identifier.size() > 1 &&
        identifier.front() == '0') {
      return fail(concat("invalid leading zero in ", part, " identifier `", identifier, "`"));
    }
    identifiers.emplace_back(identifier);
    if (dot == std::string_view::npos) return identifiers;
    text.remove_prefix(dot + 1);
  }
}

// Numeric identifiers compare by value (held as digit strings, so any length works) and rank
// below alphanumeric ones, which compare as ASCII.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  bool a_number = is_digits(a);
  bool b_number = is_digits(b);
  if (a_number && b_number) {
    // Strips leading zeros, so "007" becomes "7". Text of zeros alone has no such position, and
    // min turns that into an empty view, which ranks below every other number.
    auto a_value = a.substr(std::min(a.find_first_not_of('0'), a.size()));
    auto b_value = b.substr(std::min(b.find_first_not_of('0'), b.size()));
    // With the zeros gone, the longer number is the larger: "10" beats "9" by length, though it
    // would lose as text. At equal length the text order is the numeric order.
    if (auto order = a_value.size() <=> b_value.size(); order != 0) return order;
    if (auto order = a_value <=> b_value; order != 0) return order;
    return a.size() <=> b.size();  // build metadata may carry leading zeros
  }
  if (a_number != b_number)
    return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
  return a <=> b;
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (auto order = compare_identifier(a[i], b[i]); order != 0) return order;
  }
  // When all shared positions are equal the longer list ranks higher, so "alpha" comes before
  // "alpha.1".
  return a.size() <=> b.size();
}

}  // namespace

ErrorOr<SemVer> parse_semver(std::string_view text) {
  // Quotes the whole input in the message, since `text` stays untouched while `rest` shrinks.
  auto fail_in = [&](const Error& error) {
    return fail(concat("invalid semantic version `", text, "`: ", error.message()));
  };
  std::string_view rest = text;
  std::string_view build_text;
  // The flag tells "1.0.0+" from "1.0.0": an empty piece after the sign must still reach
  // parse_identifiers and be refused there.
  bool has_build = false;
  // The plus is cut first because build metadata may hold a dash: "1.0.0+a-b" has no pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    build_text = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    has_build = true;
  }
  std::string_view pre_text;
  bool has_pre = false;
  // The first dash ends the numbers and later ones belong to the identifiers: "1.0.0-x-y" has the
  // pre-release "x-y".
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    pre_text = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    has_pre = true;
  }

  SemVer version;
  std::uint64_t* numbers[] = {&version.major, &version.minor, &version.patch};
  const std::string_view names[] = {"major", "minor", "patch"};
  for (int i = 0; i < 3; ++i) {
    auto dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) {
      return fail_in(Error("expected major.minor.patch"));
    }
    auto number = parse_number(rest.substr(0, dot), names[i]);
    if (!number) return fail_in(number.error());
    *numbers[i] = *number;
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  }
  if (has_pre) {
    auto identifiers = parse_identifiers(pre_text, "pre-release", true);
    if (!identifiers) return fail_in(identifiers.error());
    version.pre_release = std::move(*identifiers);
  }
  if (has_build) {
    auto identifiers = parse_identifiers(build_text, "build metadata", false);
    if (!identifiers) return fail_in(identifiers.error());
    version.build = std::move(*identifiers);
  }
  return version;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
  if (auto order = a.major <=> b.major; order != 0) return order;
  if (auto order = a.minor <=> b.minor; order != 0) return order;
  if (auto order = a.patch <=> b.patch; order != 0) return order;
  // With equal numbers, a version without a pre-release is the newer one: 1.0.0-rc.1 is below
  // 1.0.0.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (auto order = compare_identifiers(a.pre_release, b.pre_release); order != 0) return order;
  // Here the direction turns round: having build metadata ranks higher, so 1.0.0 is below 1.0.0+5.
  if (a.build.empty() != b.build.empty()) {
    return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return compare_identifiers(a.build, b.build);
}

}  // namespace hub::update
