#pragma once

#include <string_view>

#include "core/error.h"

namespace hub {

// Starts a downloaded installer elevated and does not wait for it: a Windows Installer
// package (".msi" in any letter case) through "msiexec.exe /i", anything else directly.
ErrorOr<void> launch_installer(std::string_view path);

}  // namespace hub
