#pragma once

#include <string>
#include <vector>

#include "core/error.h"

namespace hub::update {

// How much of itself the installer shows while it replaces the Hub.
enum class InstallMode { BasicUi, Quiet, Passive };

// Built into the executable; read once when the update commands are registered.
struct UpdateSettings {
  std::vector<std::string> endpoints;
  // Base64 of a minisign public-key file (comment line and key line).
  std::string pubkey;
  InstallMode install_mode = InstallMode::Passive;
  std::vector<std::string> installer_args;
};

// What this build was configured with (update_settings.cmake).
UpdateSettings built_in_update_settings();

// Every endpoint must use HTTPS; the Hub does not start otherwise.
ErrorOr<void> check_update_settings(const UpdateSettings& settings);

}  // namespace hub::update
