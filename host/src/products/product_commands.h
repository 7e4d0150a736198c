#pragma once

#include "bridge/command_table.h"
#include "products/download.h"

namespace hub {

// scan_installed_products, download_installer, launch_installer, and the download handles:
// new_download_handle gives a `rid` that download_installer takes, and cancel_download with
// that `rid` stops the download. The download goes through the given network and digest
// adapters.
ErrorOr<void> register_product_commands(CommandTable& table, InstallerDownloadServices services);

}  // namespace hub
