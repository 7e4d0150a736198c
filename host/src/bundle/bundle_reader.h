#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bundle/bundle_index.h"
#include "bundle/bundle_manifest.h"
#include "core/json.h"

namespace hub::bundle {

struct BundleRelease {
  BundleEntry entry;
  std::optional<ManifestRelease> manifest;  // nothing when the manifest does not list it
  std::optional<std::string> problem;       // why it cannot be installed here
};

// A bundle whose index, file names and manifest signature passed.
struct ReadBundle {
  std::filesystem::path folder;
  std::string created;
  Json manifest;
  std::vector<BundleRelease> releases;
};

// Fails as a whole for a missing or damaged index, a newer format, a file outside the
// installers folder, a missing manifest or one whose signature fails `check`. A release not in
// the manifest, for another platform or without its file carries a problem instead.
ErrorOr<ReadBundle> read_bundle(const std::filesystem::path& folder, const ManifestCheck& check);

// {"created", "manifest", "releases": [{"productId", "version", "channel", "platform", "file",
// "sha256", "sizeBytes", "problem"}]}, digest and size from the manifest.
Json encode(const ReadBundle& bundle);

// The release of this product and version for this computer, else any other of them.
const BundleRelease* find_bundled(const ReadBundle& bundle, std::string_view product_id,
                                  std::string_view version);

}  // namespace hub::bundle
