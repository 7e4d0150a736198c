#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/error.h"

namespace hub {

enum class LaunchWait { No, UntilExit };

// What a started program ended with: nothing when it was not waited for, or when the shell
// handed the file to a program that was already running.
using ExitCode = std::optional<std::uint32_t>;

// Hands a file or address to the system shell; with LaunchWait::UntilExit, answers only once
// the started program has ended, with its exit code (which it does not judge).
ErrorOr<ExitCode> shell_launch(std::string_view verb, std::string_view file,
                               std::optional<std::string_view> parameters,
                               LaunchWait wait = LaunchWait::No);

}  // namespace hub
