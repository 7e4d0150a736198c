#pragma once

#include <string_view>

#include "bridge/command_table.h"

namespace hub {

// Every command the Hub serves, except restart_hub, which belongs to whoever runs the loop,
// choose_folder, which belongs to whoever has a window, and the update operations below.
ErrorOr<void> register_hub_commands(CommandTable& table);

// The Hub update operations. They read the built-in update settings, so this fails when those
// are unusable (an endpoint that is not HTTPS); the Hub reports that as a failure of the run,
// not of the configuration.
ErrorOr<void> register_update_facility(CommandTable& table);

// The release manifest's signature check with the keys this build trusts.
ErrorOr<Json> check_release_manifest(std::string_view text);

}  // namespace hub
