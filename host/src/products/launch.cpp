/*
 * Checks that the installer exists, then starts it through shell_launch with the "runas" verb,
 * choosing the program by the path's extension.
 */
#include "products/launch.h"

#include <filesystem>

#include "commands/shell_launch.h"
#include "core/strings.h"
#include "core/text.h"
#include "core/utf8.h"
#include "products/windows_path.h"

namespace hub {

ErrorOr<ExitCode> launch_installer(std::string_view path, LaunchWait wait) {
  std::error_code error;
  auto status = std::filesystem::status(path_from_utf8(path), error);
  if (error || !std::filesystem::exists(status)) return fail(concat("Installer not found: ", path));

  auto extension = windows_path::extension(path);
  if (extension && ascii_lower(*extension) == "msi") {
    // The quotes keep a path with spaces together as one argument.
    return shell_launch("runas", "msiexec.exe", concat("/i \"", path, "\""), wait);
  }
  return shell_launch("runas", path, std::nullopt, wait);
}

}  // namespace hub
