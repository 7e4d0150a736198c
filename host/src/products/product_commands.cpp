#include "products/product_commands.h"

#include "bundle/bundle_commands.h"
#include "core/strings.h"
#include "platform/platform.h"
#include "products/download_handle.h"
#include "products/launch.h"
#include "products/plugin_hosts.h"
#include "products/scanner.h"

namespace hub {

ErrorOr<std::shared_ptr<DownloadHandle>> download_handle(CallContext& call) {
  auto rid = TRY(call.args().whole("rid"));
  auto found = call.handles().get<DownloadHandle>(rid);
  if (!found) return fail(concat("handle ", rid, " is not a download"));
  return found;
}

ErrorOr<CallControls> call_controls(CallContext& call) {
  CallControls controls;
  // Without a "rid" the flag stays null and the download cannot be cancelled. With one, the shared
  // flag is kept rather than the handle, so closing the handle still runs its destructor, which
  // cancels, and the flag outlives it.
  if (TRY(call.args().optional_whole("rid"))) controls.cancel = TRY(download_handle(call))->flag;
  if (const Json* channel = call.args().find("onProgress"); channel && !channel->is_null()) {
    controls.progress = TRY(call.channel("onProgress"));
  }
  return controls;
}

namespace {

ErrorOr<Json> download(CallContext& call, const InstallerDownloadServices& services) {
  auto release = TRY(call.args().record<ProductRelease>("release", decode_release));
  auto download_url = TRY(call.args().optional_text("downloadUrl"));
  auto controls = TRY(call_controls(call));
  // Holds plain pointers into controls, which must therefore live until the download returns.
  DownloadControls download{.progress = controls.progress.get(), .cancel = controls.cancel.get()};
  // The presence of "bundle" alone decides here; its value is left to download_into_bundle, which
  // gets the whole call.
  if (TRY(call.args().optional_whole("bundle"))) {
    return bundle::download_into_bundle(call, release, download_url, services, download);
  }
  return encode(TRY(download_installer(release, download_url, services, download)));
}

// With `wait`, the installer's exit code: the page judges it.
ErrorOr<Json> launch(CallContext& call, const Sha256Factory& sha256) {
  auto path = TRY(call.args().text("path"));
  auto wait = TRY(call.args().optional_flag("wait")).value_or(false);
  auto exit_code =
      TRY(launch_installer(path, sha256, wait ? LaunchWait::UntilExit : LaunchWait::No));
  return exit_code ? Json(*exit_code) : Json(nullptr);
}

// `paths`, optional: the product's installed bundles as the scan answered them, so that a
// program that has them loaded is found whatever its name. Without it, the name list alone.
ErrorOr<Json> plugin_hosts(CallContext& call) {
  std::vector<std::string> installed;
  if (const Json* paths = call.args().find("paths"); paths != nullptr && !paths->is_null()) {
    if (!paths->is_array()) {
      return std::unexpected(call.args().error(
          "paths", concat("expected a list of text, found ", json_type_name(*paths))));
    }
    for (const auto& path : *paths) {
      if (!path.is_string()) {
        return std::unexpected(call.args().error(
            "paths", concat("expected a list of text, found ", json_type_name(path), " in it")));
      }
      installed.push_back(path.get<std::string>());
    }
  }
  Json list = Json::array();
  for (const auto& host : running_plugin_hosts(installed)) {
    list.push_back({{"executable", host.executable}, {"name", host.name}});
  }
  return list;
}

// Waiting for an installer takes as long as the installer runs: a worker's job then.
RunsOn launch_thread(const Json& args) {
  // Sees the raw arguments before launch has checked them, so a "wait" that is missing or not a
  // boolean counts as false here. It must agree with how launch reads "wait", or a waiting launch
  // would block the caller's thread.
  auto wait = args.find("wait");
  return wait != args.end() && wait->is_boolean() && wait->get<bool>() ? RunsOn::Worker
                                                                       : RunsOn::Caller;
}

}  // namespace

ErrorOr<void> register_product_commands(CommandTable& table, InstallerDownloadServices services) {
  auto sha256 = services.sha256;
  TRY(table.add("scan_installed_products", {.handler = [](CallContext& call) -> ErrorOr<Json> {
                  auto products =
                      TRY(call.args().record<std::vector<Product>>("products", decode_products));
                  return encode(scan_installed_products(products));
                }}));
  TRY(table.add(
      "download_installer",
      {.runs_on = RunsOn::Worker, .handler = [services = std::move(services)](CallContext& call) {
         return download(call, services);
       }}));
  TRY(table.add("new_download_handle", {.handler = [](CallContext& call) -> ErrorOr<Json> {
                  return Json(call.handles().add(std::make_shared<DownloadHandle>()));
                }}));
  TRY(table.add("cancel_download", {.handler = [](CallContext& call) -> ErrorOr<Json> {
                  TRY(download_handle(call))->flag->cancel();
                  return Json(nullptr);
                }}));
  TRY(table.add("launch_installer",
                {.handler = [sha256](CallContext& call) { return launch(call, sha256); },
                 .choose_thread = launch_thread}));
  TRY(table.add("running_plugin_hosts", {.handler = plugin_hosts}));
  return {};
}

}  // namespace hub
