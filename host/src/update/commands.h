#pragma once

#include "bridge/command_table.h"
#include "update/ports.h"
#include "update/settings.h"

namespace hub::update {

// The refusal of a download or install when this copy came from a Debian package.
inline constexpr std::string_view kPackageManagerUpdates =
    "Update Halvane Hub with your package manager";

// hub_update_check, hub_update_download, hub_update_install, hub_update_download_and_install.
// Fails, and the Hub must not start, when the settings are unusable (an endpoint without HTTPS).
ErrorOr<void> register_update_commands(CommandTable& table, UpdateSettings settings,
                                       UpdatePorts ports);

}  // namespace hub::update
