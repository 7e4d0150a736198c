#include "commands/shell_launch.h"

#include "core/strings.h"
#include "platform/platform.h"

namespace hub {

ErrorOr<void> shell_launch(std::string_view verb, std::string_view file,
                           std::optional<std::string_view> parameters, LaunchWait wait) {
  std::intptr_t code = wait == LaunchWait::UntilExit
                           ? platform::shell_execute_and_wait(verb, file, parameters)
                           : platform::shell_execute(verb, file, parameters);
  if (code <= 32) return fail(concat("Windows shell launch failed with code ", code));
  return {};
}

}  // namespace hub
