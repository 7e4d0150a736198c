#pragma once

#include <filesystem>
#include <string_view>

#include "daw_bridge/tool_output.h"

namespace hub::daw_bridge {

// A product's plug-in as the DAW sees it through the bridge.
enum class BridgeState { Synced, NotYetSynced, NotBridged };

std::string_view state_name(BridgeState state);

// The state of the plug-in at `path` (a bundle, a module file, or a folder of them), a
// native path with its links resolved, as the tool's folders are.
BridgeState state_of(const StatusReport& report, const std::filesystem::path& path);

// The state of several paths together: the furthest from synced.
BridgeState combined(BridgeState a, BridgeState b);

}  // namespace hub::daw_bridge
