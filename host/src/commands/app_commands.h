#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "bridge/command_table.h"

namespace hub {

// The trimmed address when it may be opened in the browser: HTTPS (lower-case scheme) and
// no control characters.
std::optional<std::string> accept_external_url(std::string_view url);

ErrorOr<void> open_external_url(std::string_view url);

// get_platform, get_app_version, open_external_url and close_handle.
ErrorOr<void> register_app_commands(CommandTable& table);

}  // namespace hub
