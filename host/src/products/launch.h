#pragma once

#include <string_view>

#include "commands/shell_launch.h"
#include "core/error.h"

namespace hub {

// Starts a downloaded installer elevated: a Windows Installer package (".msi" in any letter
// case) through "msiexec.exe /i", anything else directly. By default it does not wait for it;
// "Update all" waits, so that one installer starts only after the previous one has ended, and
// gets the installer's exit code to judge how it went.
ErrorOr<ExitCode> launch_installer(std::string_view path, LaunchWait wait = LaunchWait::No);

}  // namespace hub
