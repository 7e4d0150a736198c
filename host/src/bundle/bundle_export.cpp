/*
 * Collects verified installers in a bundle folder and then publishes them with the manifest and
 * the index. A download writes its file as a pending one and holds it under the release's key. A
 * finish matches the requested releases against a newly checked manifest and the held files, picks
 * what can stay from an earlier index, and only then gives the files their final names. Both share
 * held_ under mutex_, so a finish can name only what the same object downloaded.
 */
#include "bundle/bundle_export.h"

#include <algorithm>

#include "bundle/bundle_files.h"
#include "core/strings.h"
#include "core/utf8.h"

namespace hub::bundle {
namespace {

namespace fs = std::filesystem;

// A match on either the release or the file counts, so the index lists neither twice.
bool listed(const std::vector<BundleEntry>& entries, const BundleEntry& entry) {
  return std::ranges::any_of(entries, [&](const BundleEntry& other) {
    return other.release == entry.release || other.file == entry.file;
  });
}

}  // namespace

BundleExport::Key BundleExport::key_of(const ReleaseKey& release) {
  return {release.product_id, release.version, release.channel, release.platform};
}

ErrorOr<BundleExport::Staged> BundleExport::download(const ProductRelease& release,
                                                     std::string channel,
                                                     const std::optional<std::string>& download_url,
                                                     const InstallerDownloadServices& services,
                                                     const DownloadControls& controls) {
  // Fetched and verified before a directory or file is made, so a failed download leaves nothing
  // in the folder.
  auto body = TRY(fetch_verified_installer(release, download_url, services, controls));
  auto file = installer_file(installer_file_name(release));
  auto path = TRY(installer_path(folder_, file));
  if (int error = platform::make_directories(path.parent_path()); error != 0) {
    return std::unexpected(Error::from_os(error));
  }
  auto pending = TRY(writes_of(services).begin(path));
  for (auto piece : body.bytes.pieces()) TRY(pending.write(piece));
  // Dropped here, the partial file goes with it.
  if (controls.cancel != nullptr && controls.cancel->cancelled()) {
    return fail(std::string(kDownloadCancelled));
  }
  Staged staged{.installer = {.path = path_to_utf8(path),
                              .sha256 = std::move(body.sha256),
                              .size_bytes = body.bytes.size()},
                .file = std::move(file)};
  ReleaseKey key{.product_id = release.product_id,
                 .version = release.version,
                 .channel = std::move(channel),
                 .platform = release.platform};
  // Taken only now, so downloads can fetch and write side by side.
  std::scoped_lock lock(mutex_);
  // A repeated download replaces the earlier one. The old entry must go first, since emplace would
  // keep it and drop the new file.
  held_.erase(key_of(key));
  held_.emplace(key_of(key), Held{.pending = std::move(pending), .staged = staged});
  return staged;
}

ErrorOr<std::vector<BundleEntry>> BundleExport::kept_entries(
    const Json& manifest, const std::vector<BundleEntry>& added) const {
  std::vector<BundleEntry> kept;
  auto text = read_small_file(folder_ / path_from_utf8(kIndexName));
  // An index that cannot be read is treated like one that is not there: nothing is kept.
  if (!text || !*text) return kept;
  auto index = parse_bundle_index(**text);
  if (!index) {
    // A newer Hub's bundle is not ours to rewrite; a damaged index is simply replaced.
    if (index.error().message() == kNewerBundle) return std::unexpected(index.error());
    return kept;
  }
  for (auto& entry : index->releases) {
    if (listed(added, entry) || listed(kept, entry)) continue;
    auto path = installer_path(folder_, entry.file);
    auto release = find_release(manifest, entry.release);
    std::error_code error;
    // The order matters: path and release are tested before they are dereferenced, and error is
    // looked at after file_size has set it.
    if (!path || !release || !plain_file_exists(*path) ||
        fs::file_size(*path, error) != release->size_bytes || error) {
      // The entry is left out of the new index; its file is not removed.
      continue;
    }
    kept.push_back(std::move(entry));
  }
  return kept;
}

ErrorOr<std::size_t> BundleExport::finish(std::string_view manifest_text,
                                          const std::vector<ReleaseKey>& releases,
                                          const ManifestCheck& check, InstallerWrites& writes) {
  auto manifest = TRY(check(manifest_text));
  std::scoped_lock lock(mutex_);
  std::vector<BundleEntry> added;
  // This pass only checks. An unknown, unsaved or mismatched release ends the call with the held
  // files untouched, so the missing one can be downloaded and the finish repeated.
  for (const auto& key : releases) {
    auto name = product_name(manifest, key.product_id);
    auto release = find_release(manifest, key);
    if (!release) return fail(concat(name, " ", key.version, " is not in the release manifest"));
    auto held = held_.find(key_of(key));
    if (held == held_.end()) {
      return fail(concat(name, " ", key.version, " was not saved into this folder"));
    }
    const auto& installer = held->second.staged.installer;
    // The download was verified against the release passed to it then, which may differ from the
    // one in this manifest, so digest and size are compared again.
    if (!same_digest(release->release.sha256, installer.sha256) ||
        installer.size_bytes != release->size_bytes) {
      return fail(checksum_mismatch(key.product_id, key.version, release->release.sha256,
                                    installer.sha256));
    }
    BundleEntry entry{.release = key, .file = held->second.staged.file};
    // A release asked for twice is added once; otherwise the second extract below would find
    // nothing to take.
    if (!listed(added, entry)) added.push_back(std::move(entry));
  }
  // Comes before the renames, so a newer Hub's bundle is refused while its files still stand as
  // they were.
  auto entries = TRY(kept_entries(manifest, added));
  entries.insert(entries.end(), added.begin(), added.end());

  // A failure from here on takes back the files this finish named.
  std::vector<fs::path> renamed;
  auto undo = [&](Error error) -> std::unexpected<Error> {
    for (const auto& path : renamed) platform::remove_file(path);
    return std::unexpected(std::move(error));
  };
  for (const auto& entry : added) {
    // The entry leaves held_ whether or not its commit succeeds, so after a failure this release
    // has to be downloaded again.
    auto node = held_.extract(key_of(entry.release));
    auto path = path_from_utf8(node.mapped().staged.installer.path);
    if (auto done = node.mapped().pending.commit(nullptr); !done) return undo(done.error());
    // Recorded after the commit, so undo does not touch a path whose own commit failed.
    renamed.push_back(path);
  }
  std::string_view manifest_piece[] = {manifest_text};
  if (auto saved = writes.save(folder_ / path_from_utf8(kManifestName), manifest_piece, nullptr);
      !saved) {
    return undo(saved.error());
  }
  // The index goes last, when the files it lists have their final names and the manifest is in
  // place.
  auto index_text = write_bundle_index({.created = rfc3339_now(), .releases = entries});
  std::string_view index_piece[] = {index_text};
  if (auto saved = writes.save(folder_ / path_from_utf8(kIndexName), index_piece, nullptr);
      !saved) {
    return undo(saved.error());
  }
  // Counts the kept entries too: two added and three kept give 5.
  return entries.size();
}

}  // namespace hub::bundle
