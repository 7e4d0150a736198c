#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "bundle/bundle_index.h"
#include "core/error.h"
#include "core/json.h"
#include "records/records.h"

namespace hub::bundle {

// The release manifest's signature check with the keys this build trusts: the parsed
// manifest, or one of the page's three manifest texts.
using ManifestCheck = std::function<ErrorOr<Json>(std::string_view text)>;

// One release of a verified manifest, with what the host checks an installer against.
struct ManifestRelease {
  ProductRelease release;
  std::uint64_t size_bytes = 0;
};

// The manifest's release that `key` names; nothing when it lists none (or none usable).
std::optional<ManifestRelease> find_release(const Json& manifest, const ReleaseKey& key);

// The product's display name in the manifest; its id when it has none.
std::string product_name(const Json& manifest, std::string_view product_id);

}  // namespace hub::bundle
