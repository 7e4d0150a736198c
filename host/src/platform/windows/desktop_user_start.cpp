#include "platform/desktop_user_start.h"

#include <windows.h>

#include <memory>

#include "core/strings.h"
#include "platform/platform.h"
#include "platform/windows/command_line.h"
#include "platform/windows/desktop_user_token.h"
#include "platform/windows/desktop_view_start.h"
#include "platform/windows/text.h"

namespace hub::platform {
namespace {

using windows_impl::narrow;

struct HandleCloser {
  void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Call it straight after the failed call, since a later system call may overwrite the thread's
// last error. In a return statement the error is built before local handles are closed.
std::unexpected<Error> last_os_error() {
  auto code = static_cast<int>(::GetLastError());
  return fail(concat(os_error_message(code), " (os error ", code, ")"));
}

ErrorOr<bool> elevated() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return last_os_error();
  Handle owned(token);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size)) {
    return last_os_error();
  }
  return elevation.TokenIsElevated != 0;
}

}  // namespace

ErrorOr<void> start_as_desktop_user(const std::filesystem::path& program,
                                    std::span<const std::string> arguments) {
  std::wstring parameters;
  for (const auto& argument : arguments) {
    windows_impl::append_argument(parameters, windows_impl::widen(argument));
  }
  std::wstring line;
  windows_impl::append_argument(line, program.native());
  if (!arguments.empty()) line += L" " + parameters;
  const auto folder = program.parent_path();

  if (!TRY(elevated())) {
    STARTUPINFOW startup{.cb = sizeof(STARTUPINFOW)};
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          folder.c_str(), &startup, &started)) {
      return last_os_error();
    }
    ::AllowSetForegroundWindow(started.dwProcessId);
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    return {};
  }
  // Never the elevated road as a fallback: without the desktop's shell nothing starts.
  HWND shell = ::GetShellWindow();
  if (shell == nullptr) {
    return fail(concat("this session has no desktop shell whose user could start ",
                       narrow(program.filename().native()), " without administrator rights"));
  }
  auto through_view = windows_impl::start_through_desktop_view(program, parameters, folder);
  if (through_view) return {};
  auto with_token = windows_impl::start_with_shell_token(shell, program, line, folder);
  if (with_token) return {};
  return fail(concat(narrow(program.filename().native()),
                     " was not started as the desktop's user: ", with_token.error().message(), "; ",
                     through_view.error().message()));
}

}  // namespace hub::platform
