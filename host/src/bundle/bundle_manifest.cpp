/*
 * Looks up releases and product names in the parsed manifest by walking its lists and comparing
 * texts exactly. A member that is missing or of the wrong type counts as no match, so an
 * ill-formed manifest leads to nothing found, or to the bare id for a name, and not to an error.
 */
#include "bundle/bundle_manifest.h"

namespace hub::bundle {
namespace {

bool text_is(const Json& object, const char* key, std::string_view expected) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() && found->get<std::string>() == expected;
}

}  // namespace

std::optional<ManifestRelease> find_release(const Json& manifest, const ReleaseKey& key) {
  auto releases = manifest.find("releases");
  if (releases == manifest.end() || !releases->is_array()) return std::nullopt;
  for (const auto& entry : *releases) {
    if (!entry.is_object() || !text_is(entry, "productId", key.product_id) ||
        !text_is(entry, "version", key.version) || !text_is(entry, "channel", key.channel) ||
        !text_is(entry, "platform", key.platform)) {
      continue;
    }
    auto release = decode_release(entry, "release");
    auto size = entry.find("sizeBytes");
    // An entry with the right key that does not decode, or whose sizeBytes is absent, negative or
    // fractional, is passed over; a later entry with the same key can still answer.
    if (!release || size == entry.end() || !size->is_number_unsigned()) continue;
    return ManifestRelease{.release = std::move(*release),
                           .size_bytes = size->get<std::uint64_t>()};
  }
  return std::nullopt;
}

std::string product_name(const Json& manifest, std::string_view product_id) {
  auto products = manifest.find("products");
  if (products != manifest.end() && products->is_array()) {
    for (const auto& product : *products) {
      if (!product.is_object() || !text_is(product, "id", product_id)) continue;
      auto name = product.find("name");
      if (name != product.end() && name->is_string()) return name->get<std::string>();
    }
  }
  return std::string(product_id);
}

}  // namespace hub::bundle
