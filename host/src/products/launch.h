#pragma once

#include <string_view>

#include "commands/shell_launch.h"
#include "core/error.h"
#include "core/sha256.h"

namespace hub {

// Starts an installer that this process wrote (see save_verified_installer) elevated: a
// Windows Installer package (".msi" in any letter case) through "msiexec.exe /i", anything
// else directly. The file's digest and size are checked again just before it starts, so what
// was verified is what runs. By default it does not wait for it; "Update all" waits, so that
// one installer starts only after the previous one has ended, and gets the installer's exit
// code to judge how it went.
ErrorOr<ExitCode> launch_installer(std::string_view path, const Sha256Factory& sha256,
                                   LaunchWait wait = LaunchWait::No);

}  // namespace hub
