/*
 * Converts the bundle index between JSON text and BundleIndex, and makes the timestamp for it.
 * Parsing stops at the first problem: depth, syntax and format are settled before the other
 * members are read, and one bad entry fails the whole index. Entry members are only required to be
 * strings; whether a file path is acceptable is left to the code that opens it.
 */
#include "bundle/bundle_index.h"

#include <chrono>
#include <cstdio>

#include "core/json.h"
#include "core/strings.h"

namespace hub::bundle {
namespace {

// path only shapes the error text, such as "releases[2].file is not a text". An empty string
// passes.
ErrorOr<std::string> member_text(const Json& object, const char* key, const std::string& path) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) {
    return fail(concat(path, ".", key, " is not a text"));
  }
  return found->get<std::string>();
}

ErrorOr<BundleEntry> parse_entry(const Json& value, const std::string& path) {
  if (!value.is_object()) return fail(concat(path, " is not an object"));
  // One at a time: g++ leaks the members built before a TRY that returns inside an initializer.
  auto product_id = TRY(member_text(value, "productId", path));
  auto version = TRY(member_text(value, "version", path));
  auto channel = TRY(member_text(value, "channel", path));
  auto platform = TRY(member_text(value, "platform", path));
  auto file = TRY(member_text(value, "file", path));
  return BundleEntry{.release = {.product_id = std::move(product_id),
                                 .version = std::move(version),
                                 .channel = std::move(channel),
                                 .platform = std::move(platform)},
                     .file = std::move(file)};
}

}  // namespace

ErrorOr<BundleIndex> parse_bundle_index(std::string_view text) {
  // Measured on the raw text, before the parser builds anything from it.
  if (nested_deeper_than(text, kJsonDepthLimit)) {
    return fail(concat("it nests more than ", kJsonDepthLimit, " levels deep"));
  }
  // The false turns exceptions off, so bad syntax comes back as a discarded value and is reported
  // as an ordinary error.
  Json document = Json::parse(text, nullptr, false);
  if (document.is_discarded()) return fail("it is not JSON");
  if (!document.is_object()) return fail("it is not a JSON object");
  auto format = document.find("format");
  if (format == document.end() || !format->is_number()) return fail("format is not a number");
  // Any later format may change everything else, so it is judged first.
  if (format->get<double>() > kFormat) return fail(std::string(kNewerBundle));
  // The comparison above reads a double, so 2 and even 1.5 count as newer. What fails here is 0, a
  // negative number, or 1.0, which the parser stores as a float.
  if (!format->is_number_integer() || format->get<std::int64_t>() != kFormat) {
    return fail("format is not 1");
  }
  auto created = TRY(member_text(document, "created", "index"));
  BundleIndex index{.created = std::move(created), .releases = {}};
  auto releases = document.find("releases");
  if (releases == document.end() || !releases->is_array()) return fail("releases is not a list");
  for (std::size_t i = 0; i < releases->size(); ++i) {
    // The position goes into the path, so an error points at the entry that caused it.
    index.releases.push_back(TRY(parse_entry((*releases)[i], concat("releases[", i, "]"))));
  }
  return index;
}

// Writes the members parse_bundle_index requires, with the same names, so the two must change
// together. Nothing is validated here.
std::string write_bundle_index(const BundleIndex& index) {
  Json releases = Json::array();
  for (const auto& entry : index.releases) {
    releases.push_back({{"productId", entry.release.product_id},
                        {"version", entry.release.version},
                        {"channel", entry.release.channel},
                        {"platform", entry.release.platform},
                        {"file", entry.file}});
  }
  Json document = {{"format", kFormat}, {"created", index.created}, {"releases", releases}};
  return document.dump(2) + "\n";
}

std::string rfc3339_now() {
  using namespace std::chrono;
  // Rounds down to whole seconds, since the text has no place for a fraction.
  auto now = floor<seconds>(system_clock::now());
  auto day = floor<days>(now);
  year_month_day date{day};
  // What is left after taking off midnight is the time of day: 3661 seconds split into 01:01:01.
  hh_mm_ss time{now - day};
  // A four-digit year gives 20 characters and the terminator, well within the buffer.
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

}  // namespace hub::bundle
