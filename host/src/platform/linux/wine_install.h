#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// What the Hub says when Wine is not on this machine: the sentence, then the command that
// installs Wine on this distribution, as /etc/os-release names it.
namespace hub::platform::linux_impl {

inline constexpr std::string_view kWineNeeded =
    "Wine is needed to install Windows plug-ins on Linux";

// The package manager's command for ID, then each word of ID_LIKE; nothing for a system the
// Hub does not know.
std::optional<std::string> wine_install_command(std::string_view os_release);

// kWineNeeded with what to do next, from the os-release file at `os_release`.
std::string wine_needed_text(const std::filesystem::path& os_release);

// Nothing when wine is on PATH; otherwise the text above for this machine.
std::optional<std::string> wine_missing();

}  // namespace hub::platform::linux_impl
