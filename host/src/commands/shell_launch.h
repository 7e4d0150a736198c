#pragma once

#include <optional>
#include <string_view>

#include "core/error.h"

namespace hub {

enum class LaunchWait { No, UntilExit };

// Hands a file or address to the system shell; with LaunchWait::UntilExit, answers only once
// the started program has ended (its outcome is not judged).
ErrorOr<void> shell_launch(std::string_view verb, std::string_view file,
                           std::optional<std::string_view> parameters,
                           LaunchWait wait = LaunchWait::No);

}  // namespace hub
