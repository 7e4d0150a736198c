/*
 * Fills a bundle folder in two phases. download fetches one verified installer, picks its file
 * name and keeps it as an uncommitted write in held_; finish checks the requested releases against
 * a verified manifest, commits their writes, then saves the manifest and the index. names_ keeps a
 * release's name stable over repeated downloads, and mutex_ guards both maps. A release must be
 * downloaded before finish asks for it, and committing takes it out of held_, so a later finish
 * needs a new download.
 */
#include "bundle/bundle_export.h"

#include <algorithm>
#include <set>

#include "bundle/bundle_room.h"
#include "core/strings.h"
#include "core/utf8.h"

namespace hub::bundle {
namespace {

namespace fs = std::filesystem;

// Either match is enough, so an index built with this check holds no release twice and no file
// under two releases.
bool listed(const std::vector<BundleEntry>& entries, const BundleEntry& entry) {
  return std::ranges::any_of(entries, [&](const BundleEntry& other) {
    return other.release == entry.release || other.file == entry.file;
  });
}

// The folder's index; nothing when there is none or it is damaged (an export replaces it).
ErrorOr<std::optional<BundleIndex>> earlier_index(const BundleRoom& room) {
  // A read that fails counts the same as a file that is not there.
  auto text = room.read_text(kIndexName);
  if (!text || !*text) return std::nullopt;
  auto index = parse_bundle_index(**text);
  if (!index) {
    // A newer Hub's bundle is not ours to rewrite.
    if (index.error().message() == kNewerBundle) return std::unexpected(index.error());
    return std::nullopt;
  }
  return std::move(*index);
}

// Works byte by byte: 1.2.0+5 becomes 1.2.0_5, and a path separator cannot get through.
std::string plain_name_part(std::string_view text) {
  std::string out;
  for (char c : text) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_' || c == '.';
    out += plain ? c : '_';
  }
  return out;
}

// "<stem>-<version>-<channel>-<platform>.<kind>", numbered on when even that is taken.
std::string distinct_name(std::string_view name, const ReleaseKey& key,
                          const std::set<std::string>& taken) {
  // Without a dot the whole name is the stem, since substr takes npos as "to the end", and the
  // extension stays empty.
  auto dot = name.rfind('.');
  std::string_view stem = name.substr(0, dot);
  std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot);
  auto base =
      concat(stem, "-", plain_name_part(concat(key.version, "-", key.channel, "-", key.platform)));
  auto candidate = concat(base, extension);
  // Numbering starts at 2 because the plain candidate is the first: app-2.0-beta-linux.zip, then
  // app-2.0-beta-linux-2.zip.
  for (int n = 2; taken.contains(candidate); ++n) candidate = concat(base, "-", n, extension);
  return candidate;
}

// Beside the file, hidden like a partial one, until the index is written.
fs::path aside_path(const fs::path& path) {
  // installers/setup.exe gives installers/.setup.exe.kept, so moving it there and back never
  // leaves the folder.
  return path.parent_path() / path_from_utf8(concat(".", path_to_utf8(path.filename()), ".kept"));
}

}  // namespace

// A tuple has the ordering std::map needs; ReleaseKey defines only equality.
BundleExport::Key BundleExport::key_of(const ReleaseKey& release) {
  return {release.product_id, release.version, release.channel, release.platform};
}

ErrorOr<std::string> BundleExport::file_for(const ProductRelease& release, const ReleaseKey& key) {
  auto name = installer_file_name(release);
  // Started by its name, the copy must not pass for another kind.
  if (!name_fits_kind(name, release.installer_kind)) {
    name = concat(name, ".", plain_name_part(release.installer_kind));
  }
  // An earlier bundle's file of another release is never written over.
  std::set<std::string> taken;
  // The folder is read before the lock is taken, so other downloads do not wait for it.
  auto room = TRY(BundleRoom::open(folder_));
  if (auto index = TRY(earlier_index(room))) {
    for (const auto& entry : index->releases) {
      auto listed_name = installer_name_in(entry.file);
      // The release's own earlier file is left out of taken, so exporting it again may reuse that
      // name.
      if (listed_name && entry.release != key) taken.insert(*listed_name);
    }
  }
  std::scoped_lock lock(mutex_);
  // The first choice wins, so a repeated download aims at the same path. After this line names_
  // holds other releases only.
  if (auto own = names_.find(key_of(key)); own != names_.end()) return own->second;
  for (const auto& named : names_) taken.insert(named.second);
  if (taken.contains(name)) name = distinct_name(name, key, taken);
  // Recorded under the lock that tested it, so two downloads at once cannot settle on the same
  // name.
  names_.emplace(key_of(key), name);
  return name;
}

ErrorOr<BundleExport::Staged> BundleExport::download(const ProductRelease& release,
                                                     std::string channel,
                                                     const std::optional<std::string>& download_url,
                                                     const InstallerDownloadServices& services,
                                                     const DownloadControls& controls) {
  ReleaseKey key{.product_id = release.product_id,
                 .version = release.version,
                 .channel = std::move(channel),
                 .platform = release.platform};
  // Fetched before the folder is touched: a failed download creates no directory and reserves no
  // name.
  auto body = TRY(fetch_verified_installer(release, download_url, services, controls));
  if (int error = platform::make_directories(folder_ / path_from_utf8(kInstallersFolder));
      error != 0) {
    return std::unexpected(Error::from_os(error));
  }
  auto name = TRY(file_for(release, key));
  auto file = installer_file(name);
  auto room = TRY(BundleRoom::open(folder_));
  auto path = TRY(room.installer_path(file));
  // The bytes go into a pending write; nothing appears under the final name until finish commits
  // it.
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
  // Locked only to store the result, so fetching and writing can run side by side.
  std::scoped_lock lock(mutex_);
  // emplace leaves an existing key alone, so the earlier download has to go first; erasing it also
  // drops its pending write.
  held_.erase(key_of(key));
  held_.emplace(key_of(key), Held{.pending = std::move(pending), .staged = staged});
  return staged;
}

// Reads folder_ only and takes no lock: finish calls it with mutex_ already held, and locking
// again would deadlock.
ErrorOr<std::vector<BundleEntry>> BundleExport::kept_entries(const Json& manifest,
                                                             const std::vector<BundleEntry>& added,
                                                             const Sha256Factory& sha256) const {
  std::vector<BundleEntry> kept;
  auto room = TRY(BundleRoom::open(folder_));
  auto index = TRY(earlier_index(room));
  if (!index) return kept;
  for (auto& entry : index->releases) {
    // A release exported now wins over its old entry, and of duplicates in the old index the first
    // usable one stays.
    if (listed(added, entry) || listed(kept, entry)) continue;
    auto release = find_release(manifest, entry.release);
    if (!release) continue;
    // The limit is one byte above the expected size, so a file that grew shows up as a mismatch.
    auto file = room.open_installer(entry.file, release->size_bytes + 1);
    // A missing, unreadable or wrongly sized file costs only its index entry; the export goes on.
    // Size comes before the digest to spare hashing a file that cannot match.
    if (!file || !*file || (*file)->size() != release->size_bytes) continue;
    auto digest = (*file)->hash_rest(sha256);
    if (!digest || !same_digest(release->release.sha256, *digest)) continue;
    kept.push_back(std::move(entry));
  }
  return kept;
}

ErrorOr<BundleExport::Finished> BundleExport::finish(std::string_view manifest_text,
                                                     const std::vector<ReleaseKey>& releases,
                                                     const ManifestCheck& check,
                                                     InstallerWrites& writes,
                                                     const Sha256Factory& sha256) {
  // Up to the first rename below, a failure leaves the folder as it was and the downloads in
  // held_, so finish can be called again.
  auto manifest = TRY(check(manifest_text));
  std::scoped_lock lock(mutex_);
  std::vector<BundleEntry> added;
  for (const auto& key : releases) {
    auto name = product_name(manifest, key.product_id);
    auto release = find_release(manifest, key);
    if (!release) return fail(concat(name, " ", key.version, " is not in the release manifest"));
    auto held = held_.find(key_of(key));
    if (held == held_.end()) {
      return fail(concat(name, " ", key.version, " was not saved into this folder"));
    }
    const auto& installer = held->second.staged.installer;
    // The download was checked against the release it was given; this ties it to the manifest that
    // will lie beside it.
    if (!same_digest(release->release.sha256, installer.sha256) ||
        installer.size_bytes != release->size_bytes) {
      return fail(checksum_mismatch(key.product_id, key.version, release->release.sha256,
                                    installer.sha256));
    }
    BundleEntry entry{.release = key, .file = held->second.staged.file};
    // A key requested twice is added once. The commit loop relies on that, as each extract empties
    // its slot in held_.
    if (!listed(added, entry)) added.push_back(std::move(entry));
  }
  // Must run before the renames, while the old index and the files it describes are still in
  // place.
  auto entries = TRY(kept_entries(manifest, added, sha256));
  entries.insert(entries.end(), added.begin(), added.end());

  // A failure from here on takes back the files this finish named and puts back those they
  // replaced, which may be an earlier bundle's.
  std::vector<fs::path> renamed;
  std::vector<fs::path> replaced;
  auto undo = [&](Error error) -> std::unexpected<Error> {
    for (const auto& path : renamed) platform::remove_file(path);
    for (const auto& path : replaced) platform::rename_replacing(aside_path(path), path);
    return std::unexpected(std::move(error));
  };
  for (const auto& entry : added) {
    // The node owns the pending write for this round, out of held_.
    auto node = held_.extract(key_of(entry.release));
    auto path = path_from_utf8(node.mapped().staged.installer.path);
    // With no earlier file the rename fails and there is nothing to put back, so only a file that
    // really moved is recorded.
    if (int error = platform::rename_replacing(path, aside_path(path)); error == 0) {
      replaced.push_back(path);
    }
    // No cancel is passed here or to the saves below: once renaming starts, finish runs to success
    // or undo.
    if (auto done = node.mapped().pending.commit(nullptr); !done) return undo(done.error());
    renamed.push_back(path);
  }
  std::string_view manifest_piece[] = {manifest_text};
  if (auto saved = writes.save(folder_ / path_from_utf8(kManifestName), manifest_piece, nullptr);
      !saved) {
    return undo(saved.error());
  }
  // Written after the installers and the manifest, so the new index never names a file that is not
  // yet in place.
  auto index_text = write_bundle_index({.created = rfc3339_now(), .releases = entries});
  std::string_view index_piece[] = {index_text};
  if (auto saved = writes.save(folder_ / path_from_utf8(kIndexName), index_piece, nullptr);
      !saved) {
    return undo(saved.error());
  }
  // Until the index is saved these copies are what undo restores from, so they go last.
  for (const auto& path : replaced) platform::remove_file(aside_path(path));
  // With two new installers and three kept entries this reports saved 2 and releases 5.
  return Finished{.saved = added.size(), .releases = entries.size()};
}

}  // namespace hub::bundle
