/*
 * Writes a JSON value in one fixed form, so that equal values give equal bytes: no spaces, sorted
 * members, and numbers laid out as ECMAScript does. Both entry points run write_value over a
 * single output string, which it extends by calling itself for nested values. An error anywhere
 * ends the run, and the partial text is dropped.
 */
#include "core/canonical_json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

namespace hub {
namespace {

// Bounds the recursion. Containers at depth 0 to 63 are written and one at depth 64 is refused,
// while a plain value at that depth still passes.
constexpr int kDepthLimit = 64;

// The parser has already refused malformed UTF-8, so this only re-encodes.
std::u16string utf16_of(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    // The mask keeps the payload bits of the lead byte. For the bytes C3 A9, `extra` is 1 and 0xC3
    // & 0x1F is 3; the loop then makes (3 << 6) | 0x29, which is 0xE9.
    char32_t point = extra == 0 ? lead : lead & (0x3F >> extra);
    for (std::size_t k = 1; k <= static_cast<std::size_t>(extra) && i + k < text.size(); ++k) {
      point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    if (point >= 0x10000) {
      // Beyond 16 bits a surrogate pair is needed: 0x1F600 less 0x10000 is 0xF600, which gives
      // 0xD83D and 0xDE00.
      point -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (point >> 10));
      out += static_cast<char16_t>(0xDC00 + (point & 0x3FF));
    } else {
      out += static_cast<char16_t>(point);
    }
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

void write_string(std::string& out, const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += kHex[(c >> 4) & 0xF];
          out += kHex[c & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// `skip` names a member of the outermost object to leave out.
ErrorOr<void> write_value(std::string& out, const Json& value, int depth,
                          std::optional<std::string_view> skip = std::nullopt) {
  if (value.is_structured() && depth >= kDepthLimit) {
    return fail("the value is nested too deeply for canonical JSON");
  }
  switch (value.type()) {
    case Json::value_t::null:
      out += "null";
      return {};
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return {};
    // Every number is a double to the page, so integers are written as that double too.
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      // An integer beyond 2^53 may be rounded: 9007199254740993 is written as 9007199254740992.
      out += TRY(canonical_number(value.get<double>()));
      return {};
    case Json::value_t::string:
      write_string(out, value.get_ref<const std::string&>());
      return {};
    case Json::value_t::array: {
      out += '[';
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (it != value.begin()) out += ',';
        TRY(write_value(out, *it, depth + 1));
      }
      out += ']';
      return {};
    }
    case Json::value_t::object: {
      std::vector<std::pair<std::u16string, Json::const_iterator>> members;
      members.reserve(value.size());
      for (auto it = value.begin(); it != value.end(); ++it) {
        // The depth test and the calls below, which do not pass `skip` on, keep members of the
        // same name in nested objects.
        if (skip && depth == 0 && it.key() == *skip) continue;
        members.emplace_back(utf16_of(it.key()), it);
      }
      // UTF-16 order differs from byte order for some keys: U+1F600 starts with 0xD83D and sorts
      // before U+FF5E, though its UTF-8 bytes are larger.
      std::ranges::sort(members, {}, &decltype(members)::value_type::first);
      out += '{';
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (i > 0) out += ',';
        write_string(out, members[i].second.key());
        out += ':';
        TRY(write_value(out, members[i].second.value(), depth + 1));
      }
      out += '}';
      return {};
    }
    // Binary and discarded values end here.
    default:
      return fail("the value has no canonical JSON form");
  }
}

}  // namespace

ErrorOr<std::string> canonical_number(double value) {
  if (!std::isfinite(value)) return fail("a non-finite number has no JSON form");
  if (value == 0) return std::string("0");  // minus zero as well

  // The shortest digits that read back as the same double, then ECMAScript's layout of them.
  std::array<char, 64> buffer{};
  // The sign is left out here and put back below, so the digits always start at text[0].
  const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(value),
                                     std::chars_format::scientific);
  if (written.ec != std::errc()) return fail("the number cannot be written");
  const std::string_view text(buffer.data(), static_cast<std::size_t>(written.ptr - buffer.data()));
  const auto e = text.find('e');
  std::string digits(1, text[0]);
  // "1.25e-03" gives the digits "125" and the exponent -3. In "5e+00" the 'e' is at index 1, so
  // there is no fraction to add.
  if (e > 2) digits += text.substr(2, e - 2);
  const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());

  std::string out = value < 0 ? "-" : "";
  const int k = static_cast<int>(digits.size());
  const int n = exponent + 1;  // where the decimal point falls
  // A whole number, padded with zeros: 1200 has the digits "12" and n = 4, so two zeros follow.
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    // The point falls inside the digits: 12.5 has "125" and n = 2.
    out += digits.substr(0, static_cast<std::size_t>(n));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    // A small fraction: 0.00125 has "125" and n = -2, so two zeros come after the point. The
    // smallest n here is -5, as in 0.000001.
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    // What is left takes an exponent, with its sign written and no leading zeros: 1e21 has n = 22
    // and becomes "1e+21", and 0.00000015 has n = -6 and becomes "1.5e-7".
    out += digits[0];
    if (k > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += n - 1 >= 0 ? "e+" : "e-";
    out += std::to_string(std::abs(n - 1));
  }
  return out;
}

ErrorOr<std::string> canonical_json(const Json& value) {
  std::string out;
  TRY(write_value(out, value, 0));
  return out;
}

// When the value is no object or lacks the member, the result is the same as that of
// canonical_json.
ErrorOr<std::string> canonical_json_without(const Json& value, std::string_view member) {
  std::string out;
  TRY(write_value(out, value, 0, member));
  return out;
}

}  // namespace hub
