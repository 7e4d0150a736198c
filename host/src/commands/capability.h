#pragma once

#include <set>
#include <string>

namespace hub {

// What the Hub window may call: its own commands, the update operations, restart and the
// handle release; the credential commands too. Nothing else, an exit operation included.
std::set<std::string, std::less<>> main_window_capability();

// The command runner gets the same table less the credential commands, so no shell command
// ever prints a stored token.
std::set<std::string, std::less<>> command_runner_capability();

}  // namespace hub
