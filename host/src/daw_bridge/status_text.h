#pragma once

#include <string>

#include "core/json.h"

namespace hub::daw_bridge {

// plugin_bridge_status's answer as hubctl prints it: the tool, the bridged folders, and each
// plug-in with its state.
std::string status_text(const Json& answer);

}  // namespace hub::daw_bridge
