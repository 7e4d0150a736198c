/*
 * Connects the page's commands to the code that exports, reads and copies bundles. Choosing a
 * folder gives the page a handle, and the later calls name that handle along with their own
 * arguments. For export, downloads go through the folder's exporter and finish_bundle then
 * completes the bundle from the same exporter. For import, read_bundle has to succeed before
 * copy_bundle_installer, which works from the result kept in the handle. The commands run on
 * worker threads, so that kept result is shared under a mutex.
 */
#include "bundle/bundle_commands.h"

#include <mutex>

#include "bundle/bundle_copy.h"
#include "bundle/bundle_export.h"
#include "bundle/bundle_reader.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "products/download_handle.h"

namespace hub::bundle {
namespace {

namespace fs = std::filesystem;
using platform::FolderPurpose;

// A folder the user chose. Export: what the export wrote and still holds under partial names
// goes with the handle. Import: the bundle as read_bundle verified it, for the copies.
struct BundleFolder : Resource {
  // Members are built in the order they are declared, so `path` must stay above `exporter`: the
  // exporter is built from the member, because `chosen` has been moved from by then.
  BundleFolder(fs::path chosen, FolderPurpose why)
      : path(std::move(chosen)), purpose(why), exporter(path) {}
  const fs::path path;
  const FolderPurpose purpose;
  BundleExport exporter;
  std::mutex mutex;
  std::shared_ptr<const ReadBundle> read;  // guarded by mutex
};

// Looks up the folder behind a handle and insists on the purpose it was chosen for. An unknown
// handle and a handle of another kind give the same error, since the typed lookup answers null for
// both. The shared pointer keeps the folder alive for the running call even if the page closes the
// handle meanwhile.
ErrorOr<std::shared_ptr<BundleFolder>> bundle_folder(CallContext& call, std::string_view key,
                                                     FolderPurpose purpose) {
  auto rid = TRY(call.args().whole(key));
  auto found = call.handles().get<BundleFolder>(rid);
  if (!found) return fail(concat("handle ", rid, " is not a bundle folder"));
  if (found->purpose != purpose) {
    // The text names the purpose the folder does have, the opposite of the one asked for: a call
    // that needs Export has met an Import folder.
    return fail(concat("bundle folder ", rid, " was chosen ",
                       purpose == FolderPurpose::Export ? "to install from" : "to save into"));
  }
  return found;
}

ErrorOr<FolderPurpose> purpose_of(CallContext& call) {
  auto purpose = TRY(call.args().text("purpose"));
  if (purpose == "export") return FolderPurpose::Export;
  if (purpose == "import") return FolderPurpose::Import;
  return std::unexpected(call.args().error("purpose", "expected \"export\" or \"import\""));
}

ErrorOr<std::vector<ReleaseKey>> release_keys(CallContext& call) {
  const Json* list = call.args().find("releases");
  if (list == nullptr || !list->is_array()) {
    // An empty list passes and gives no keys.
    return std::unexpected(call.args().error("releases", "expected a list"));
  }
  std::vector<ReleaseKey> keys;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const Json& item = (*list)[i];
    auto text = [&](const char* member) -> ErrorOr<std::string> {
      auto found = item.is_object() ? item.find(member) : item.end();
      // For an item that is no object the first test already decides, so `found` is not looked at.
      // A number as version in the third item is reported as "releases[2].version is not a text".
      if (!item.is_object() || found == item.end() || !found->is_string()) {
        return std::unexpected(
            call.args().error("releases", concat("releases[", i, "].", member, " is not a text")));
      }
      return found->get<std::string>();
    };
    // One at a time: g++ leaks the members built before a TRY that returns inside an initializer.
    auto product_id = TRY(text("productId"));
    auto version = TRY(text("version"));
    auto channel = TRY(text("channel"));
    auto platform = TRY(text("platform"));
    keys.push_back({.product_id = std::move(product_id),
                    .version = std::move(version),
                    .channel = std::move(channel),
                    .platform = std::move(platform)});
  }
  return keys;
}

ErrorOr<Json> finish(CallContext& call, const InstallerDownloadServices& services,
                     const ManifestCheck& check) {
  auto folder = TRY(bundle_folder(call, "folder", FolderPurpose::Export));
  auto manifest = TRY(call.args().text("manifest"));
  auto releases = TRY(release_keys(call));
  // All arguments are decoded before this point, so a malformed call fails without touching the
  // exporter.
  auto finished =
      TRY(folder->exporter.finish(manifest, releases, check, writes_of(services), services.sha256));
  return Json{{"path", path_to_utf8(folder->path)},
              {"saved", finished.saved},
              {"releases", finished.releases}};
}

ErrorOr<Json> read(CallContext& call, const ManifestCheck& check) {
  auto folder = TRY(bundle_folder(call, "folder", FolderPurpose::Import));
  // Reading happens before the lock is taken, so a copy on another worker does not wait for it. A
  // failed read returns here and leaves the earlier result in place.
  auto bundle = std::make_shared<const ReadBundle>(TRY(read_bundle(folder->path, check)));
  std::scoped_lock lock(folder->mutex);
  folder->read = bundle;
  return encode(*bundle);
}

ErrorOr<Json> copy(CallContext& call, const InstallerDownloadServices& services) {
  auto folder = TRY(bundle_folder(call, "folder", FolderPurpose::Import));
  auto product_id = TRY(call.args().text("productId"));
  auto version = TRY(call.args().text("version"));
  auto controls = TRY(call_controls(call));
  // The lock is held just long enough to take a reference. The copy then runs unlocked, and a
  // read_bundle that replaces the result meanwhile does not disturb the bundle in use here.
  std::shared_ptr<const ReadBundle> bundle;
  {
    std::scoped_lock lock(folder->mutex);
    bundle = folder->read;
  }
  if (!bundle) return fail("read_bundle has not read this folder yet");
  const BundleRelease* release = find_bundled(*bundle, product_id, version);
  if (release == nullptr) return fail(concat(product_id, " ", version, " is not in this bundle"));
  // These are borrowed pointers, so `controls` has to outlive the copy.
  DownloadControls download{.progress = controls.progress.get(), .cancel = controls.cancel.get()};
  return encode(TRY(copy_installer(*bundle, *release, installer_folder(), services, download)));
}

}  // namespace

// Downloads one installer into an export folder and answers its encoded form plus the "file" the
// exporter reports. The call must carry a "release" object, because the channel is read from that
// JSON and not from `release`.
ErrorOr<Json> download_into_bundle(CallContext& call, const ProductRelease& release,
                                   const std::optional<std::string>& download_url,
                                   const InstallerDownloadServices& services,
                                   const DownloadControls& controls) {
  auto folder = TRY(bundle_folder(call, "bundle", FolderPurpose::Export));
  // The page passes the manifest's release whole; its channel keys the file until finish.
  const Json* release_json = call.args().find("release");
  auto channel_json = release_json->find("channel");
  // A channel that is absent or not a text counts as "stable".
  std::string channel = channel_json != release_json->end() && channel_json->is_string()
                            ? channel_json->get<std::string>()
                            : "stable";
  auto staged = TRY(folder->exporter.download(release, channel, download_url, services, controls));
  Json answer = encode(staged.installer);
  answer["file"] = staged.file;
  return answer;
}

ErrorOr<void> register_choose_folder(CommandTable& table, FolderChooser chooser) {
  return table.add("choose_folder",
                   {.runs_on = RunsOn::Worker,
                    .handler = [chooser = std::move(chooser)](CallContext& call) -> ErrorOr<Json> {
                      auto purpose = TRY(purpose_of(call));
                      auto folder = TRY(choose_folder_with(purpose, chooser));
                      // No folder chosen is not an error: the page gets null and no handle is
                      // made.
                      if (!folder) return Json(nullptr);
                      auto rid =
                          call.handles().add(std::make_shared<BundleFolder>(*folder, purpose));
                      return Json{{"rid", rid}, {"path", path_to_utf8(*folder)}};
                    }});
}

// Each handler holds its own copies of what it needs from `services` and `check`, so the caller's
// objects need not outlive this call. A name already taken stops the registration at that command,
// and those added before it stay in the table.
ErrorOr<void> register_bundle_commands(CommandTable& table, InstallerDownloadServices services,
                                       ManifestCheck check) {
  TRY(table.add("finish_bundle",
                {.runs_on = RunsOn::Worker, .handler = [services, check](CallContext& call) {
                   return finish(call, services, check);
                 }}));
  TRY(table.add("read_bundle", {.runs_on = RunsOn::Worker, .handler = [check](CallContext& call) {
                                  return read(call, check);
                                }}));
  TRY(table.add("copy_bundle_installer",
                {.runs_on = RunsOn::Worker,
                 .handler = [services](CallContext& call) { return copy(call, services); }}));
  return {};
}

}  // namespace hub::bundle
