#include "products/product_commands.h"

#include "products/launch.h"
#include "products/scanner.h"

namespace hub {

ErrorOr<void> register_product_commands(CommandTable& table, InstallerDownloadServices services) {
  TRY(table.add("scan_installed_products", {.handler = [](CallContext& call) -> ErrorOr<Json> {
                  auto products =
                      TRY(call.args().record<std::vector<Product>>("products", decode_products));
                  return encode(scan_installed_products(products));
                }}));
  TRY(table.add("download_installer",
                {.runs_on = RunsOn::Worker,
                 .handler = [services = std::move(services)](CallContext& call) -> ErrorOr<Json> {
                   auto release =
                       TRY(call.args().record<ProductRelease>("release", decode_release));
                   auto download_url = TRY(call.args().optional_text("downloadUrl"));
                   return encode(TRY(download_installer(release, download_url, services)));
                 }}));
  TRY(table.add("launch_installer", {.handler = [](CallContext& call) -> ErrorOr<Json> {
                  auto path = TRY(call.args().text("path"));
                  TRY(launch_installer(path));
                  return Json(nullptr);
                }}));
  return {};
}

}  // namespace hub
