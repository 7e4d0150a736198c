/*
 * Answers the test switches from the environment when HUB_TEST_SWITCHES is nonzero, and with fixed
 * "off" values otherwise. Both branches define the same functions, so callers need no conditions
 * of their own, and a switch added to one branch must be added to the other.
 */
#include "core/test_switches.h"

#include "platform/platform.h"

namespace hub::test_switches {

#if HUB_TEST_SWITCHES

// Unset and every value but "1" count as off.
bool automation() { return platform::env("HALVANE_HUB_AUTOMATION").value_or("") == "1"; }
std::optional<std::string> stall_seconds() { return platform::env("HALVANE_HUB_STALL_SECONDS"); }
std::optional<std::string> update_endpoint() {
  return platform::env("HALVANE_HUB_UPDATE_ENDPOINT");
}
std::optional<std::string> startup_trace() { return platform::env("HALVANE_HUB_STARTUP_TRACE"); }
bool browser_tools_off() {
  return platform::env("HALVANE_HUB_BROWSER_TOOLS").value_or("") == "off";
}
std::optional<std::string> choose_folder() {
  return platform::env("HALVANE_HUB_TEST_CHOOSE_FOLDER");
}

#else

bool automation() { return false; }
std::optional<std::string> stall_seconds() { return std::nullopt; }
std::optional<std::string> update_endpoint() { return std::nullopt; }
std::optional<std::string> startup_trace() { return std::nullopt; }
bool browser_tools_off() { return false; }
std::optional<std::string> choose_folder() { return std::nullopt; }

#endif

}  // namespace hub::test_switches
