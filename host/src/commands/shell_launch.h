#pragma once

#include <optional>
#include <string_view>

#include "core/error.h"

namespace hub {

// Hands a file or address to the system shell and does not wait for it.
ErrorOr<void> shell_launch(std::string_view verb, std::string_view file,
                           std::optional<std::string_view> parameters);

}  // namespace hub
