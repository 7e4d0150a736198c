#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "core/error.h"

// The Wine prefix chosen in the window, kept in a small file of its own beside the Hub's
// profile: $XDG_CONFIG_HOME/halvane-hub/wine-prefix.json, {"winePrefix": "/absolute/folder"}.
namespace hub::platform::linux_impl {

// Larger than any path the system takes, with room for the JSON around it.
inline constexpr std::size_t kPrefixSettingLimit = 16 * 1024;

std::filesystem::path prefix_setting_file();

// What the file holds: nothing chosen (no file), a folder, or content that cannot be used,
// with the reason in words. Reading never fails otherwise: the caller falls back.
struct NoSetting {};
struct BadSetting {
  std::string reason;
};
using PrefixSetting = std::variant<NoSetting, std::filesystem::path, BadSetting>;

PrefixSetting read_prefix_setting(const std::filesystem::path& file);

// Replaces the file in one step (a temporary file renamed over it), so a reader never sees
// half of it. Refused when the Hub's settings folder is a link.
ErrorOr<void> write_prefix_setting(const std::filesystem::path& file,
                                   const std::filesystem::path& prefix);

// Removes the choice, so WINEPREFIX or ~/.wine serve again; no file is no failure.
ErrorOr<void> clear_prefix_setting(const std::filesystem::path& file);

}  // namespace hub::platform::linux_impl
