#include "platform/desktop_user_start.h"

#include <vector>

#include "core/strings.h"
#include "platform/linux/spawn.h"
#include "platform/platform.h"

// The Linux stand-in runs everything as the user who started it: there is no elevation to shed.
namespace hub::platform {

ErrorOr<void> start_as_desktop_user(const std::filesystem::path& program,
                                    std::span<const std::string> arguments) {
  std::vector<std::string> argv = {program.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  if (int error = linux_impl::spawn_detached(argv); error != 0) {
    return fail(concat(os_error_message(error), " (os error ", error, ")"));
  }
  return {};
}

}  // namespace hub::platform
