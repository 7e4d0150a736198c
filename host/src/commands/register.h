#pragma once

#include "bridge/command_table.h"

namespace hub {

// Every command the Hub serves, except restart_hub, which belongs to whoever runs the loop.
ErrorOr<void> register_hub_commands(CommandTable& table);

}  // namespace hub
