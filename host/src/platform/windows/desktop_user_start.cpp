/*
 * Starts a program with the rights of the signed-in desktop user, even when this process runs
 * elevated. It first asks whether its own token is elevated: if not, a plain CreateProcessW is
 * enough; if so, it borrows the token of the desktop shell's process and starts the program with
 * that. Failures of system calls come back as errors with the system's text and number.
 */
#include "platform/desktop_user_start.h"

#include <windows.h>

#include <memory>

#include "core/strings.h"
#include "platform/platform.h"
#include "platform/windows/command_line.h"
#include "platform/windows/text.h"

namespace hub::platform {
namespace {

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

// A primary token of the process that owns the desktop's shell window: the user who signed in,
// with the rights that user's programs have before any elevation.
ErrorOr<Handle> shell_token(const std::filesystem::path& program) {
  // Stays 0 when there is no shell window, and 0 is then the sign that nobody's token can be
  // borrowed.
  DWORD shell_process = 0;
  if (HWND shell = ::GetShellWindow()) ::GetWindowThreadProcessId(shell, &shell_process);
  if (shell_process == 0) {
    return fail(concat("this session has no desktop shell whose user could start ",
                       windows_impl::narrow(program.filename().native()),
                       " without administrator rights"));
  }
  Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, shell_process));
  if (!process) return last_os_error();
  HANDLE token = nullptr;
  // The shell's token is opened only for duplication; the rights needed to start a process with it
  // are asked for on the copy.
  if (!::OpenProcessToken(process.get(), TOKEN_DUPLICATE, &token)) return last_os_error();
  Handle owned(token);
  HANDLE primary = nullptr;
  constexpr DWORD kAccess = TOKEN_QUERY | TOKEN_ASSIGN_PRIMARY | TOKEN_DUPLICATE |
                            TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID;
  if (!::DuplicateTokenEx(token, kAccess, nullptr, SecurityImpersonation, TokenPrimary, &primary)) {
    return last_os_error();
  }
  return Handle(primary);
}

}  // namespace

ErrorOr<void> start_as_desktop_user(const std::filesystem::path& program,
                                    std::span<const std::string> arguments) {
  // The program path goes in as the first word because the new process takes that as its own name;
  // the same path is also passed apart, so Windows need not work out the program from the line.
  // The line must be a writable buffer, as CreateProcessW may change it in place.
  std::wstring line;
  windows_impl::append_argument(line, program.native());
  for (const auto& argument : arguments) {
    windows_impl::append_argument(line, windows_impl::widen(argument));
  }
  STARTUPINFOW startup{.cb = sizeof(STARTUPINFOW)};
  PROCESS_INFORMATION started{};
  BOOL ok = FALSE;
  if (TRY(elevated())) {
    // Never the elevated road as a fallback: without the shell's token nothing starts.
    auto token = TRY(shell_token(program));
    ok = ::CreateProcessWithTokenW(token.get(), 0, program.c_str(), line.data(), 0, nullptr,
                                   nullptr, &startup, &started);
  } else {
    ok = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &started);
  }
  if (!ok) return last_os_error();
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  // Closing both handles does not end the program; it runs on with nobody here waiting for it.
  return {};
}

}  // namespace hub::platform
