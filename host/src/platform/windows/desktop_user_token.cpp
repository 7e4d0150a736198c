/*
 * Starts a program with the rights and environment of the user whose shell owns the desktop, even
 * when this process holds more. start_with_shell_token gets a primary copy of the shell process's
 * token, whose facts are read and checked before it is handed back, and only then builds the
 * environment and creates the process. A failure at any of these steps returns its error, so a
 * token that fails the check starts nothing.
 */
#include "platform/windows/desktop_user_token.h"

#include <windows.h>
// After windows.h, whose types it needs.
#include <userenv.h>

#include <memory>
#include <vector>

#include "core/strings.h"
#include "platform/platform.h"

namespace hub::platform::windows_impl {

ErrorOr<void> check_desktop_user_token(const TokenFacts& token, std::uint32_t session) {
  if (token.elevated) return fail("the desktop shell runs with administrator rights");
  // Equal passes: a level of 0x2000 is accepted, 0x3000 is refused.
  if (token.integrity > kMediumIntegrity) {
    return fail("the desktop shell runs above the integrity of a user's programs");
  }
  if (token.session != session) {
    return fail(concat("the desktop shell belongs to session ", token.session, ", not to session ",
                       session));
  }
  return {};
}

namespace {

// Must come straight after the failing call, since a later Win32 call may replace the thread's
// last error. In a return statement the error is built before local handles close, so closing them
// cannot disturb it.
std::unexpected<Error> last_os_error() {
  auto code = static_cast<int>(::GetLastError());
  return fail(concat(os_error_message(code), " (os error ", code, ")"));
}

struct HandleCloser {
  void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

}  // namespace

ErrorOr<TokenFacts> read_token_facts(void* token) {
  TokenFacts facts;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size)) {
    return last_os_error();
  }
  facts.elevated = elevation.TokenIsElevated != 0;

  ::GetTokenInformation(token, TokenIntegrityLevel, nullptr, 0, &size);
  // The call above passes no buffer and is expected to fail, reporting only the room needed. A
  // size below the structure's means it failed for another reason.
  if (size < sizeof(TOKEN_MANDATORY_LABEL)) return last_os_error();
  std::vector<unsigned char> label(size);
  if (!::GetTokenInformation(token, TokenIntegrityLevel, label.data(), size, &size)) {
    return last_os_error();
  }
  // The SID lies in the same buffer as the structure pointing to it, so `label` must outlive
  // `sid`.
  PSID sid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(label.data())->Label.Sid;
  if (!::IsValidSid(sid) || *::GetSidSubAuthorityCount(sid) == 0) {
    return fail("the desktop shell's token carries no integrity label");
  }
  // The level is the SID's last part: S-1-16-8192 gives 8192, or 0x2000. The count above zero
  // keeps the index from wrapping.
  facts.integrity = *::GetSidSubAuthority(sid, *::GetSidSubAuthorityCount(sid) - 1u);

  DWORD session = 0;
  if (!::GetTokenInformation(token, TokenSessionId, &session, sizeof session, &size)) {
    return last_os_error();
  }
  facts.session = session;
  return facts;
}

namespace {

// A primary token of the process that owns the desktop's shell window, once it shows the rights
// of the user's ordinary programs in this session.
ErrorOr<Handle> shell_token(HWND shell) {
  DWORD shell_process = 0;
  if (!::GetWindowThreadProcessId(shell, &shell_process)) return last_os_error();
  Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, shell_process));
  if (!process) return last_os_error();
  // The shell may have ended and its number gone to another process before it was opened; the
  // window still being the shell's, and that process's, rules that out.
  DWORD owner = 0;
  // The open handle keeps the process number from being reused, so this check proves something
  // only after OpenProcess.
  if (::GetShellWindow() != shell || !::GetWindowThreadProcessId(shell, &owner) ||
      owner != shell_process) {
    return fail("the desktop shell changed while it was being opened");
  }
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process.get(), TOKEN_DUPLICATE | TOKEN_QUERY, &token)) {
    return last_os_error();
  }
  Handle owned(token);
  HANDLE primary = nullptr;
  constexpr DWORD kAccess = TOKEN_QUERY | TOKEN_ASSIGN_PRIMARY | TOKEN_DUPLICATE |
                            TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID;
  if (!::DuplicateTokenEx(token, kAccess, nullptr, SecurityImpersonation, TokenPrimary, &primary)) {
    return last_os_error();
  }
  Handle result(primary);
  DWORD session = 0;
  if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &session)) return last_os_error();
  // The facts are read from the copy that will start the program, so what is checked is what gets
  // used.
  TRY(check_desktop_user_token(TRY(read_token_facts(primary)), session));
  return result;
}

// The user's own environment, not this administrator's.
struct EnvironmentBlock {
  void* block = nullptr;
  ~EnvironmentBlock() {
    if (block != nullptr) ::DestroyEnvironmentBlock(block);
  }
};

}  // namespace

ErrorOr<void> start_with_shell_token(void* shell_window, const std::filesystem::path& program,
                                     std::wstring line, const std::filesystem::path& folder) {
  auto token = TRY(shell_token(static_cast<HWND>(shell_window)));
  EnvironmentBlock environment;
  if (!::CreateEnvironmentBlock(&environment.block, token.get(), FALSE)) return last_os_error();
  STARTUPINFOW startup{.cb = sizeof(STARTUPINFOW)};
  PROCESS_INFORMATION started{};
  // The call may write into the command line, so it gets this function's own copy. The flag marks
  // the environment block as UTF-16.
  if (!::CreateProcessWithTokenW(token.get(), 0, program.c_str(), line.data(),
                                 CREATE_UNICODE_ENVIRONMENT, environment.block, folder.c_str(),
                                 &startup, &started)) {
    return last_os_error();
  }
  ::AllowSetForegroundWindow(started.dwProcessId);
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return {};
}

}  // namespace hub::platform::windows_impl
