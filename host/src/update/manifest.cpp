/*
 * Turns a parsed JSON document into an UpdateManifest, or answers the first error it meets. The
 * version is read first, then the notes and date, then the package locations. A successful result
 * has exactly one of `platforms` and `any_platform` filled, so a reader can tell the two forms
 * apart.
 */
#include "update/manifest.h"

#include "bridge/args.h"
#include "core/strings.h"

namespace hub::update {
namespace {

// Absent and null both answer an empty optional; only a present value of another type is an error.
ErrorOr<std::optional<std::string>> optional_text(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    return fail(concat("invalid type for `", key, "`: expected text, found ", json_type_name(*it)));
  }
  return it->get<std::string>();
}

// A malformed entry gives an empty optional rather than an error, so one bad platform does not
// spoil the manifest for the others.
std::optional<UpdatePlatformEntry> entry_of(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto url = value.find("url");
  auto signature = value.find("signature");
  if (url == value.end() || !url->is_string() || signature == value.end() ||
      !signature->is_string()) {
    return std::nullopt;
  }
  return UpdatePlatformEntry{url->get<std::string>(), signature->get<std::string>()};
}

// Checks the length itself, so it may be called before the caller knows how long the text is.
// `value` means something only when the answer is true.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// `month` must already be 1 to 12, since it indexes the table. February has 29 days in 2000 but 28
// in 1900, which divides by 100 and not by 400.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

bool is_rfc3339(std::string_view text) {
  int year, month, day, hour, minute, second;
  // The test for 19 characters, the length of "2024-05-01T12:00:00", has to come before the first
  // direct index into the text.
  if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' ||
      !digits(text, 5, 2, month) || text[7] != '-' || !digits(text, 8, 2, day) ||
      (text[10] != 'T' && text[10] != 't') || !digits(text, 11, 2, hour) || text[13] != ':' ||
      !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second)) {
    return false;
  }
  // The month is tested before days_in_month runs, which keeps the table index in range. Second 60
  // is let through for leap seconds.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 60) {
    return false;
  }
  std::size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    std::size_t start = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    // A dot needs at least one digit after it, so "12:00:00.Z" is refused.
    if (at == start) return false;
  }
  // A time without "Z" or an offset is refused.
  if (at == text.size()) return false;
  if (text[at] == 'Z' || text[at] == 'z') return at + 1 == text.size();
  int offset_hour, offset_minute;
  // The exact size, six characters for "+02:00", rules out trailing text and keeps text[at + 3] in
  // bounds.
  return (text[at] == '+' || text[at] == '-') && text.size() == at + 6 &&
         digits(text, at + 1, 2, offset_hour) && text[at + 3] == ':' &&
         digits(text, at + 4, 2, offset_minute) && offset_hour <= 23 && offset_minute <= 59;
}

ErrorOr<UpdateManifest> read_update_manifest(const Json& document) {
  if (!document.is_object()) {
    return fail(
        concat("the update manifest must be a JSON object, found ", json_type_name(document)));
  }
  UpdateManifest manifest;

  auto version = TRY(optional_text(document, "version"));
  // `name` stands in only for an absent or null `version`; a `version` of the wrong type has
  // already failed.
  if (!version) version = TRY(optional_text(document, "name"));
  if (!version) return fail("missing field `version` in the update manifest");
  std::string_view text = *version;
  while (text.starts_with('v')) text.remove_prefix(1);
  manifest.version_text = std::string(text);
  manifest.version = TRY(parse_semver(text));

  manifest.notes = TRY(optional_text(document, "notes"));
  manifest.pub_date = TRY(optional_text(document, "pub_date"));
  if (manifest.pub_date && !is_rfc3339(*manifest.pub_date)) {
    return fail(concat("invalid value for `pub_date`: `", *manifest.pub_date,
                       "` is not an RFC 3339 date and time"));
  }

  // A null `platforms` counts as absent and leads to the flat form below. An object wins even when
  // it is empty, and a top-level `url` is then not read.
  if (auto platforms = document.find("platforms");
      platforms != document.end() && !platforms->is_null()) {
    if (!platforms->is_object()) {
      return fail(concat("invalid type for `platforms`: expected an object, found ",
                         json_type_name(*platforms)));
    }
    // Filled before the loop, so that an empty object still differs from no `platforms` at all.
    manifest.platforms.emplace();
    for (const auto& [key, value] : platforms->items())
      manifest.platforms->emplace(key, entry_of(value));
    return manifest;
  }
  auto url = TRY(optional_text(document, "url"));
  auto signature = TRY(optional_text(document, "signature"));
  if (!url || !signature) {
    return fail(
        "the update manifest has neither `platforms` nor a top-level `url` and `signature`");
  }
  manifest.any_platform = UpdatePlatformEntry{std::move(*url), std::move(*signature)};
  return manifest;
}

}  // namespace hub::update
