#pragma once

#include <memory>

#include "bridge/command_table.h"
#include "shell/shell.h"

namespace hub {

struct AppConfiguration {
  ShellOptions shell;
  CommandTable commands;
};

// Identity, window, page source and every command; fails when a build setting is unusable.
ErrorOr<std::unique_ptr<AppConfiguration>> build_configuration();

}  // namespace hub
