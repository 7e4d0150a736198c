#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error.h"

namespace hub::daw_bridge {

// A plug-in path as the scan gives it ("C:\...", or a native absolute path) as a native path
// with its links resolved, the form the tool prints; nothing for any other text.
std::optional<std::filesystem::path> plugin_path_to_native(std::string_view path);

// The folder the page asked to bridge, resolved, when it is an existing folder strictly inside
// the prefix's drive_c; refused otherwise, a link that leads out of drive_c included.
ErrorOr<std::filesystem::path> folder_inside_prefix(
    std::string_view folder, const std::optional<std::filesystem::path>& prefix);

}  // namespace hub::daw_bridge
