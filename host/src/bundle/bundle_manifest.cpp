/*
 * Looks up releases and product names in parsed manifest JSON. It checks no signature, so callers
 * pass a manifest that ManifestCheck has accepted. Entries of the wrong shape are skipped rather
 * than reported, and a lookup that finds nothing ends in nullopt or, for names, in the product id.
 */
#include "bundle/bundle_manifest.h"

#include <cmath>

namespace hub::bundle {
namespace {

// A missing member or one that is not a string is simply no match.
bool text_is(const Json& object, const char* key, std::string_view expected) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() && found->get<std::string>() == expected;
}

// A whole number of at least 0 in any notation, up to 2^53 - 1, as the page reads it: the
// signature covers the canonical form, so 1000, 1000.0 and 1e3 are the same signed size.
std::optional<std::uint64_t> whole_number(const Json& value) {
  // Up to this value a double holds every whole number exactly, so the float branch loses nothing.
  constexpr std::uint64_t kLargest = (std::uint64_t{1} << 53) - 1;
  // Tested first because is_number_integer is also true for unsigned values.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    return number <= kLargest ? std::optional(number) : std::nullopt;
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    // The sign is tested before the cast, which would turn -1 into a huge number.
    if (number < 0 || static_cast<std::uint64_t>(number) > kLargest) return std::nullopt;
    return static_cast<std::uint64_t>(number);
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // Written as a negation so that NaN fails too. 1e3 passes as 1000, while 10.5 fails the trunc
    // test.
    if (!(number >= 0) || number > static_cast<double>(kLargest) || std::trunc(number) != number) {
      return std::nullopt;
    }
    return static_cast<std::uint64_t>(number);
  }
  return std::nullopt;
}

}  // namespace

std::optional<ManifestRelease> find_release(const Json& manifest, const ReleaseKey& key) {
  auto releases = manifest.find("releases");
  if (releases == manifest.end() || !releases->is_array()) return std::nullopt;
  for (const auto& entry : *releases) {
    // All four texts must match exactly: version 1.0 does not find 1.0.0.
    if (!entry.is_object() || !text_is(entry, "productId", key.product_id) ||
        !text_is(entry, "version", key.version) || !text_is(entry, "channel", key.channel) ||
        !text_is(entry, "platform", key.platform)) {
      continue;
    }
    auto release = decode_release(entry, "release");
    auto size = entry.find("sizeBytes");
    auto size_bytes = size == entry.end() ? std::nullopt : whole_number(*size);
    // A matching entry that cannot be decoded or has no usable size does not end the search; a
    // later one may still serve.
    if (!release || !size_bytes) continue;
    return ManifestRelease{.release = std::move(*release), .size_bytes = *size_bytes};
  }
  return std::nullopt;
}

std::string product_name(const Json& manifest, std::string_view product_id) {
  auto products = manifest.find("products");
  if (products != manifest.end() && products->is_array()) {
    for (const auto& product : *products) {
      if (!product.is_object() || !text_is(product, "id", product_id)) continue;
      auto name = product.find("name");
      // A product without a text name is passed over, and the id is returned if no other entry
      // supplies one.
      if (name != product.end() && name->is_string()) return name->get<std::string>();
    }
  }
  return std::string(product_id);
}

}  // namespace hub::bundle
