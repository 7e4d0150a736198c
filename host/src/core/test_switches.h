#pragma once

#include <optional>
#include <string>

// Environment switches that only tests may flip. Release builds compile them out: there they
// answer nothing, and their names are not even in the executable.
namespace hub::test_switches {

// HALVANE_HUB_AUTOMATION=1 lets a WebDriver session drive the window.
bool automation();
// HALVANE_HUB_STALL_SECONDS: a shorter bound for a transfer that stops moving.
std::optional<std::string> stall_seconds();
// HALVANE_HUB_UPDATE_ENDPOINT: a stand-in update endpoint in place of the built-in one.
std::optional<std::string> update_endpoint();
// HALVANE_HUB_STARTUP_TRACE: a script file the window runs in the page, whose console lines
// are printed; the host prints its own start-up marks on standard error.
std::optional<std::string> startup_trace();
// HALVANE_HUB_BROWSER_TOOLS=off: the window without browser tools, as a release build has it.
bool browser_tools_off();
// HALVANE_HUB_TEST_CHOOSE_FOLDER: the folder that choose_folder answers, with no dialog.
std::optional<std::string> choose_folder();

}  // namespace hub::test_switches
