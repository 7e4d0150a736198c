#pragma once

#include <string_view>

#include "update/ports.h"
#include "update/settings.h"

namespace hub::update {

// Writes the verified package into a new temporary folder as an installer (or unpacks the
// archive that holds one), starts it with the configured mode, and ends the Hub with status 0.
// Answers only on failure (or when a test's exit_process returns); when the installer cannot be
// started the folder is removed and the Hub keeps running.
ErrorOr<void> install_update(std::string_view version, std::string_view package,
                             const UpdateSettings& settings, const UpdatePorts& ports);

}  // namespace hub::update
