#pragma once

#include <string_view>

namespace hub {

// host/data/plugin-hosts.json as it was at build time.
extern const std::string_view kShippedPluginHosts;

}  // namespace hub
