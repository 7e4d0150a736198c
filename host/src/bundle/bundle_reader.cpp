/*
 * Turns a bundle folder into a ReadBundle and from there into JSON. The index is parsed first,
 * each installer it lists is opened once to see whether it is there, and then the manifest text
 * goes through the caller's `check`. After that each index entry is joined with its manifest
 * record and given a problem text where it cannot be installed here. Trouble with the bundle as a
 * whole returns early as an error, while trouble with one release stays with that release.
 */
#include "bundle/bundle_reader.h"

#include "bundle/bundle_room.h"
#include "core/app_info.h"
#include "core/strings.h"
#include "core/utf8.h"

namespace hub::bundle {
namespace {

// A missing index and a damaged one get different texts. The newer-format error is told apart by
// its message alone and passes through unwrapped, so it is not reported as damage.
ErrorOr<BundleIndex> read_index(const BundleRoom& room) {
  auto text = TRY(room.read_text(kIndexName));
  if (!text)
    return fail(concat("No Halvane Hub bundle in this folder: ", kIndexName, " is missing"));
  auto index = parse_bundle_index(*text);
  if (!index && index.error().message() != kNewerBundle) {
    return fail(concat("This bundle's ", kIndexName, " is damaged: ", index.error().message()));
  }
  return index;
}

// Judged from a look at the file now; the copy opens it again, since the stick may change.
ErrorOr<bool> installer_present(const BundleRoom& room, const BundleEntry& entry) {
  // A cap of 0 lets no byte be read, as only the open and its checks matter here. The handle
  // closes again on return. A missing file gives false, but a link or a name outside the folder is
  // an error and fails the whole bundle.
  auto file = TRY(room.open_installer(entry.file, 0));
  return file.has_value();
}

// The first check that fails gives the text. The manifest check has to stay ahead of the kind
// check, which reads through `release.manifest`.
std::optional<std::string> problem_of(const ReadBundle& bundle, const BundleRelease& release,
                                      bool present) {
  const auto& key = release.entry.release;
  auto name = product_name(bundle.manifest, key.product_id);
  if (!release.manifest) {
    return concat(name, " ", key.version, " is not in the bundle's release manifest");
  }
  if (key.platform != app::kPlatform) {
    return concat(name, " ", key.version, " in this bundle is for ", key.platform,
                  ", not for this computer (", app::kPlatform, ")");
  }
  // The kind chooses how it is started, so the name must not claim another.
  const auto& kind = release.manifest->release.installer_kind;
  if (!name_fits_kind(release.entry.file, kind)) {
    return concat(release.entry.file, " in this bundle is not an installer of kind ", kind);
  }
  if (!present) return concat(release.entry.file, " is missing from the bundle");
  return std::nullopt;
}

Json optional_json(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

}  // namespace

ErrorOr<ReadBundle> read_bundle(const std::filesystem::path& folder, const ManifestCheck& check) {
  auto room = TRY(BundleRoom::open(folder));
  auto index = TRY(read_index(room));
  std::vector<bool> present;
  // Filled in index order, because present[i] is matched with index.releases[i] further down.
  for (const auto& entry : index.releases) present.push_back(TRY(installer_present(room, entry)));
  auto manifest_text = TRY(room.read_text(kManifestName));
  if (!manifest_text) return fail(concat("This bundle's ", kManifestName, " is missing"));
  // Out of the initializer: g++ leaks the members built before a TRY that returns there.
  auto manifest = TRY(check(*manifest_text));
  ReadBundle bundle{.folder = folder,
                    .created = std::move(index.created),
                    .manifest = std::move(manifest),
                    .releases = {}};
  for (std::size_t i = 0; i < index.releases.size(); ++i) {
    BundleRelease release{
        .entry = std::move(index.releases[i]), .manifest = std::nullopt, .problem = {}};
    // The entry has been moved into `release` by now, so the key must come from there and not from
    // `index`. This lookup also has to run before problem_of, which reads its result.
    release.manifest = find_release(bundle.manifest, release.entry.release);
    release.problem = problem_of(bundle, release, present[i]);
    bundle.releases.push_back(std::move(release));
  }
  return bundle;
}

Json encode(const ReadBundle& bundle) {
  Json releases = Json::array();
  for (const auto& release : bundle.releases) {
    const auto& key = release.entry.release;
    // Both stay null for a release the manifest does not list.
    Json sha256 = nullptr;
    Json size = nullptr;
    if (release.manifest) {
      sha256 = release.manifest->release.sha256;
      size = release.manifest->size_bytes;
    }
    releases.push_back({{"productId", key.product_id},
                        {"version", key.version},
                        {"channel", key.channel},
                        {"platform", key.platform},
                        {"file", release.entry.file},
                        {"sha256", sha256},
                        {"sizeBytes", size},
                        {"problem", optional_json(release.problem)}});
  }
  return {{"created", bundle.created}, {"manifest", bundle.manifest}, {"releases", releases}};
}

// The pointer leads into `bundle.releases`, so it holds only while the bundle lives and that
// vector is unchanged; it is null when nothing matches. A match for another platform is only
// remembered, so a later one for windows-x64 still wins over it.
const BundleRelease* find_bundled(const ReadBundle& bundle, std::string_view product_id,
                                  std::string_view version) {
  const BundleRelease* other = nullptr;
  for (const auto& release : bundle.releases) {
    const auto& key = release.entry.release;
    if (key.product_id != product_id || key.version != version) continue;
    if (key.platform == app::kPlatform) return &release;
    if (other == nullptr) other = &release;
  }
  return other;
}

}  // namespace hub::bundle
