#include "products/product_commands.h"

#include "core/strings.h"
#include "platform/platform.h"
#include "products/launch.h"
#include "products/plugin_hosts.h"
#include "products/scanner.h"

namespace hub {
namespace {

// What the page holds to stop one download. Releasing it (close_handle, or the window going
// away) stops the download too, so nothing outlives the window that asked for it.
struct DownloadHandle : Resource {
  std::shared_ptr<CancelFlag> flag = std::make_shared<CancelFlag>();
  ~DownloadHandle() override { flag->cancel(); }
};

ErrorOr<std::shared_ptr<DownloadHandle>> download_handle(CallContext& call) {
  auto rid = TRY(call.args().whole("rid"));
  auto found = call.handles().get<DownloadHandle>(rid);
  if (!found) return fail(concat("handle ", rid, " is not a download"));
  return found;
}

ErrorOr<Json> download(CallContext& call, const InstallerDownloadServices& services) {
  auto release = TRY(call.args().record<ProductRelease>("release", decode_release));
  auto download_url = TRY(call.args().optional_text("downloadUrl"));
  std::shared_ptr<CancelFlag> cancel;
  if (TRY(call.args().optional_whole("rid"))) cancel = TRY(download_handle(call))->flag;
  std::unique_ptr<Channel> progress;
  if (const Json* channel = call.args().find("onProgress"); channel && !channel->is_null()) {
    progress = TRY(call.channel("onProgress"));
  }
  DownloadControls controls{.progress = progress.get(), .cancel = cancel.get()};
  return encode(TRY(download_installer(release, download_url, services, controls)));
}

// With `wait`, the installer's exit code: the page judges it.
ErrorOr<Json> launch(CallContext& call) {
  auto path = TRY(call.args().text("path"));
  auto wait = TRY(call.args().optional_flag("wait")).value_or(false);
  auto exit_code = TRY(launch_installer(path, wait ? LaunchWait::UntilExit : LaunchWait::No));
  return exit_code ? Json(*exit_code) : Json(nullptr);
}

// Waiting for an installer takes as long as the installer runs: a worker's job then.
RunsOn launch_thread(const Json& args) {
  auto wait = args.find("wait");
  return wait != args.end() && wait->is_boolean() && wait->get<bool>() ? RunsOn::Worker
                                                                       : RunsOn::Caller;
}

}  // namespace

ErrorOr<void> register_product_commands(CommandTable& table, InstallerDownloadServices services) {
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
  TRY(table.add("launch_installer", {.handler = launch, .choose_thread = launch_thread}));
  TRY(table.add("running_plugin_hosts", {.handler = [](CallContext&) -> ErrorOr<Json> {
                  Json list = Json::array();
                  auto running = platform::running_executables();
                  for (const auto& host : match_running_hosts(known_plugin_hosts(), running)) {
                    list.push_back({{"executable", host.executable}, {"name", host.name}});
                  }
                  return list;
                }}));
  return {};
}

}  // namespace hub
