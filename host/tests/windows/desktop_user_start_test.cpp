// Starting a program as the desktop's user, under Wine. Every Wine process runs elevated and
// Wine's desktop has no shell window, so the test brings its own shell
// (desktop_shell_stand_in.c). What shows here: nothing starts without a shell; the shell's
// token is read, not assumed: the stand-in runs elevated, as every Wine process, so the token
// road refuses it; and Wine's explorer offers the desktop's folder view, through which the
// program starts in its own folder with every argument as given. (Explorer registers that view
// only in a prefix that was set up before it started: scripts/test-windows.sh boots the prefix
// before it keeps its server.)
#include "platform/desktop_user_start.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/windows/desktop_user_token.h"
#include "platform/windows/text.h"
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

// The lines of the probe's record once it appears, 60 s at most; none when it does not.
std::vector<std::string> started_lines(const std::filesystem::path& record) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!std::filesystem::exists(record)) {
    if (std::chrono::steady_clock::now() > give_up) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::ifstream in(record, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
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
TEST(DesktopUserStart, ElevatedCallerNeedsAShellRefusesItsElevatedTokenAndStartsThroughExplorer) {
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
  auto program = testing::argv_recorder();
  std::wstring line = L"\"" + program.native() + L"\" plain";
  auto through_token = platform::windows_impl::start_with_shell_token(::GetShellWindow(), program,
                                                                      line, program.parent_path());
  ASSERT_FALSE(through_token) << "started with an elevated shell's token";
  EXPECT_EQ(through_token.error().message(), "the desktop shell runs with administrator rights");
  EXPECT_FALSE(std::filesystem::exists(record));

  // A folder of the program's own, with a blank in its name.
  auto folder = dir.path / L"Hub Folder";
  std::filesystem::create_directories(folder);
  auto probe = folder / L"halvane-hub.exe";
  std::filesystem::copy_file(testing::own_folder() / L"hub_test_desktop_start_probe.exe", probe);
  auto through_explorer = platform::start_as_desktop_user(probe, arguments);
  ASSERT_TRUE(through_explorer) << through_explorer.error().message();
  auto lines = started_lines(folder / L"started.txt");
  ASSERT_FALSE(lines.empty()) << "Explorer did not start the program within 60 s";
  EXPECT_TRUE(std::filesystem::equivalent(platform::windows_impl::widen(lines.front()), folder))
      << "started in " << lines.front();
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), arguments);
}

}  // namespace
}  // namespace hub
