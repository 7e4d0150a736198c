#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/settings.h"

namespace hub::update {

// What ShellExecute starts: a file and its parameters, joined by single blanks.
struct InstallCommand {
  std::string program;
  std::string parameters;
};

// An executable installer: the mode's arguments, "/UPDATE", "/ARGS", the Hub's own arguments
// (so the installer can start the Hub again with them), then the configured extra arguments.
InstallCommand executable_install_command(std::string installer, InstallMode mode,
                                          const std::vector<std::string>& hub_arguments,
                                          const std::vector<std::string>& installer_args);

// Windows Installer from the system folder (`system_root` is SYSTEMROOT, when set) with the
// package, the mode, a restart prompt, the extra arguments and how to start the Hub again.
InstallCommand msi_install_command(std::string_view package, InstallMode mode,
                                   const std::vector<std::string>& hub_arguments,
                                   const std::vector<std::string>& installer_args,
                                   const std::optional<std::string>& system_root);

// One argument as a Windows program reads it back from its command line: quoted, with
// backslashes before quotes doubled, when it holds a blank, a tab or a double quote (or is
// empty); otherwise as it is.
std::string quote_windows_argument(std::string_view argument);

}  // namespace hub::update
