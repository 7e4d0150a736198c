#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "bundle/bundle_index.h"
#include "bundle/bundle_manifest.h"
#include "products/download.h"

namespace hub::bundle {

// What one export has written into a bundle folder. Each installer is downloaded and checked
// exactly as for an install, then kept under a partial name in installers/ until finish
// renames it. Dropping the export (the page closing its handle, the window closing) removes
// the partial files it still holds, and nothing else.
class BundleExport {
 public:
  explicit BundleExport(std::filesystem::path folder) : folder_(std::move(folder)) {}

  struct Staged {
    DownloadedInstaller installer;  // `path` is where the file goes at finish
    std::string file;               // "installers/<name>"
  };

  // A release downloaded again replaces its earlier file.
  ErrorOr<Staged> download(const ProductRelease& release, std::string channel,
                           const std::optional<std::string>& download_url,
                           const InstallerDownloadServices& services,
                           const DownloadControls& controls);

  // Verifies `manifest_text`, requires each of `releases` in it and downloaded here with the
  // manifest's digest and size, renames their files, writes the manifest byte for byte and
  // the index last. Earlier entries of the folder's index stay while the new manifest still
  // lists them and their files still have its digest. A failure puts back every file it
  // renamed over.
  struct Finished {
    std::size_t saved = 0;     // the installers this export wrote
    std::size_t releases = 0;  // what the index lists, earlier entries kept included
  };
  ErrorOr<Finished> finish(std::string_view manifest_text, const std::vector<ReleaseKey>& releases,
                           const ManifestCheck& check, InstallerWrites& writes,
                           const Sha256Factory& sha256);

 private:
  using Key = std::tuple<std::string, std::string, std::string, std::string>;
  static Key key_of(const ReleaseKey& release);

  struct Held {
    InstallerWrites::Pending pending;
    Staged staged;
  };

  ErrorOr<std::vector<BundleEntry>> kept_entries(const Json& manifest,
                                                 const std::vector<BundleEntry>& added,
                                                 const Sha256Factory& sha256) const;
  // The installer's name for `key`: its own from an earlier download, else the release's
  // download name made to fit its kind and not taken by another release.
  ErrorOr<std::string> file_for(const ProductRelease& release, const ReleaseKey& key);

  std::filesystem::path folder_;
  std::mutex mutex_;
  std::map<Key, Held> held_;          // guarded by mutex_
  std::map<Key, std::string> names_;  // guarded by mutex_
};

}  // namespace hub::bundle
