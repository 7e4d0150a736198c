#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

// An offline bundle is a folder: the index, the signed release manifest byte for byte as the
// account service served it, and one verified installer per bundled release:
//
//   halvane-bundle.json      {"format": 1, "created": "<RFC 3339>", "releases": [...]}
//   release-manifest.json
//   installers/<file name>
//
// The index only says which releases are present and where their files are; every digest and
// size comes from the manifest, whose signature is checked.
namespace hub::bundle {

inline constexpr std::string_view kIndexName = "halvane-bundle.json";
inline constexpr std::string_view kManifestName = "release-manifest.json";
inline constexpr std::string_view kInstallersFolder = "installers";
inline constexpr int kFormat = 1;
inline constexpr std::string_view kNewerBundle =
    "This bundle was made by a newer Halvane Hub. Update the Hub to install from it.";

struct ReleaseKey {
  std::string product_id;
  std::string version;
  std::string channel;
  std::string platform;
  bool operator==(const ReleaseKey&) const = default;
};

struct BundleEntry {
  ReleaseKey release;
  std::string file;  // "installers/<name>"
};

struct BundleIndex {
  std::string created;
  std::vector<BundleEntry> releases;
};

// A format above 1 fails with kNewerBundle, before anything else is read from it.
ErrorOr<BundleIndex> parse_bundle_index(std::string_view text);
std::string write_bundle_index(const BundleIndex& index);

// Now, as RFC 3339 in UTC to the second.
std::string rfc3339_now();

}  // namespace hub::bundle
