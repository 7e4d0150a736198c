// Starting a program as the desktop's user, under Wine. Every Wine process runs elevated and
// Wine's desktop has no shell window, so the test brings its own shell
// (desktop_shell_stand_in.c). Wine starts a program with the same rights whatever token it is
// given, so what shows here is the road: refused without a shell, and through the shell's token
// with every argument as given.
#include "platform/desktop_user_start.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "windows_support.h"

namespace hub {
namespace {

using testing::ScopedWindowsEnv;
using testing::WindowsTempDir;

bool this_process_elevated() {
  HANDLE token = nullptr;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  bool known = ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) &&
               ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
  if (token != nullptr) ::CloseHandle(token);
  return known && elevation.TokenIsElevated != 0;
}

// The stand-in shell for the length of a test: closed through its window at the end.
class DesktopShell {
 public:
  explicit DesktopShell(const std::filesystem::path& ready) {
    std::wstring line = L"\"" + (testing::own_folder() / L"hub_test_desktop_shell.exe").native() +
                        L"\" \"" + ready.native() + L"\"";
    STARTUPINFOW startup{.cb = sizeof(STARTUPINFOW)};
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &started)) {
      return;
    }
    ::CloseHandle(started.hThread);
    process_ = started.hProcess;
  }
  ~DesktopShell() {
    if (process_ == nullptr) return;
    if (HWND shell = ::GetShellWindow()) ::PostMessageW(shell, WM_CLOSE, 0, 0);
    if (::WaitForSingleObject(process_, 30000) != WAIT_OBJECT_0) ::TerminateProcess(process_, 1);
    ::CloseHandle(process_);
  }
  DesktopShell(const DesktopShell&) = delete;
  DesktopShell& operator=(const DesktopShell&) = delete;

  // Until its window is the shell window; false when it ended first or never got there.
  bool wait_ready(const std::filesystem::path& ready) const {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(ready)) {
      if (process_ == nullptr || ::WaitForSingleObject(process_, 20) == WAIT_OBJECT_0 ||
          std::chrono::steady_clock::now() > give_up) {
        return false;
      }
    }
    return true;
  }

 private:
  HANDLE process_ = nullptr;
};

// The shell window belongs to the whole session, so one test covers both sides of it, in order.
TEST(DesktopUserStart, ElevatedCallerStartsNothingWithoutAShellAndWithOneKeepsEveryArgument) {
  ASSERT_TRUE(this_process_elevated()) << "the cases below are those of an elevated caller";
  ASSERT_EQ(::GetShellWindow(), nullptr) << "another shell window is already set";
  WindowsTempDir dir;
  auto record = dir.path / L"record.txt";
  ScopedWindowsEnv recording(L"HUB_ARGV_RECORD", record.native());
  // Arguments that a command line built carelessly would change.
  const std::vector<std::string> arguments = {
      "plain",           "two words", "say \"hi\"",
      "C:\\Hub Data\\",  "a\\\"b",    "",
      "back\\\\slashes", "tab\there", "Zo\xC3\xAB \xF0\x9F\x98\x80"};

  auto refused = platform::start_as_desktop_user(testing::argv_recorder(), arguments);
  ASSERT_FALSE(refused) << "started elevated without a shell";
  EXPECT_EQ(refused.error().message(),
            "this session has no desktop shell whose user could start hub_test_argv_recorder.exe "
            "without administrator rights");

  auto ready = dir.path / L"shell-ready.txt";
  DesktopShell shell(ready);
  ASSERT_TRUE(shell.wait_ready(ready)) << "the stand-in shell did not take the shell window";
  auto started = platform::start_as_desktop_user(testing::argv_recorder(), arguments);
  ASSERT_TRUE(started) << started.error().message();
  auto got = testing::wait_for_record(record);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->arguments, arguments);
}

}  // namespace
}  // namespace hub
