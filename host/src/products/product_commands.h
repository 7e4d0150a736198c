#pragma once

#include "bridge/command_table.h"
#include "products/download.h"

namespace hub {

// scan_installed_products, download_installer and launch_installer; the download goes
// through the given network and digest adapters.
ErrorOr<void> register_product_commands(CommandTable& table, InstallerDownloadServices services);

}  // namespace hub
