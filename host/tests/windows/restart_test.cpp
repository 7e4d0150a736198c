// restart_hub on Windows: the new instance is the same program with the same arguments, taken
// in UTF-16, and the old one ends with status 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "windows_support.h"

namespace hub {
namespace {

using testing::ScopedWindowsEnv;
using testing::WindowsTempDir;

TEST(Restart, NewInstanceGetsTheSameArgumentsInUnicode) {
  WindowsTempDir dir;
  // A program folder with a blank and letters beyond the ANSI code page, as a user's may have.
  auto folder = dir.path / L"Hub \u00fc\u2713";
  std::filesystem::create_directories(folder);
  auto program = folder / L"restart_probe.exe";
  std::filesystem::copy_file(testing::own_folder() / L"hub_test_restart_probe.exe", program);
  auto record = dir.path / L"record.txt";
  ScopedWindowsEnv recording(L"HUB_ARGV_RECORD", record.native());
  ScopedWindowsEnv first_start(L"HUB_RESTARTED", std::nullopt);

  std::wstring line = L"\"" + program.native() +
                      L"\" plain \"two words\" \"Gr\u00fc\u00dfe \u2713 \u4e2d\" quote\\\"d "
                      L"\"ends in \\\\\\\\\"";
  STARTUPINFOW startup{.cb = sizeof(STARTUPINFOW)};
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &process));
  ::CloseHandle(process.hThread);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 99;
  ::GetExitCodeProcess(process.hProcess, &status);
  ::CloseHandle(process.hProcess);
  EXPECT_EQ(status, 0u) << "the restarting instance";

  auto restarted = testing::wait_for_record(record);
  ASSERT_TRUE(restarted) << "the new instance never started";
  EXPECT_EQ(restarted->arguments,
            (std::vector<std::string>{"plain", "two words", "Gr\u00fc\u00dfe \u2713 \u4e2d",
                                      "quote\"d", "ends in \\\\"}));
}

}  // namespace
}  // namespace hub
