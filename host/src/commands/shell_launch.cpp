/*
 * Starts a file through the system shell, with or without a wait, and turns the result into an
 * error or an exit code.
 */
#include "commands/shell_launch.h"

#include "core/strings.h"
#include "platform/platform.h"

namespace hub {

ErrorOr<ExitCode> shell_launch(std::string_view verb, std::string_view file,
                               std::optional<std::string_view> parameters, LaunchWait wait) {
  platform::EndedProgram ended;
  if (wait == LaunchWait::UntilExit) {
    ended = platform::shell_execute_and_wait(verb, file, parameters);
  } else {
    ended.code = platform::shell_execute(verb, file, parameters);
  }
  // The Windows shell reports success as a value above 32.
  if (ended.code <= 32) return fail(concat("Windows shell launch failed with code ", ended.code));
  return ended.exit_code;
}

}  // namespace hub
