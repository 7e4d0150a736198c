// The Windows platform layer through real system calls (run under Wine in CI).
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/text.h"
#include "core/utf8.h"
#include "crypto/sha256.h"
#include "installer_fixture.h"
#include "platform/windows/folders.h"
#include "platform/windows/text.h"
#include "products/launch.h"
#include "update/install_command.h"
#include "windows_support.h"

namespace hub {
namespace {

using platform::windows_impl::narrow;
using platform::windows_impl::narrow_exact;
using platform::windows_impl::widen;
using testing::ScopedWindowsEnv;
using testing::WindowsTempDir;

// One text in both encodings. The round-trip test converts it both ways; the surrogate test
// converts only from utf16, and there utf8 holds the expected lossy result rather than an
// equivalent text.
struct TextCase {
  std::string utf8;
  std::wstring utf16;
};

TEST(WindowsText, Utf8AndUtf16RoundTripIncludingCharactersOutsideTheBmp) {
  const std::vector<TextCase> cases = {
      {"", L""},
      {"plain", L"plain"},
      {"Zo\xC3\xAB \xC3\x84rger", L"Zo\u00EB \u00C4rger"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", L"\u65E5\u672C"},
      // U+1F600 and U+1D11E: four UTF-8 bytes, a surrogate pair in UTF-16.
      {"\xF0\x9F\x98\x80 \xF0\x9D\x84\x9E", L"\xD83D\xDE00 \xD834\xDD1E"},
  };
  // Each pair goes through the Windows conversions and through the core's path functions, so the
  // two implementations have to agree. The empty text counts as a valid conversion: narrow_exact
  // answers an empty string for it, not nullopt.
  for (const auto& c : cases) {
    EXPECT_EQ(widen(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(narrow(c.utf16), c.utf8) << c.utf8;
    EXPECT_EQ(narrow_exact(c.utf16), c.utf8) << c.utf8;
    EXPECT_EQ(path_to_utf8(std::filesystem::path(c.utf16)), c.utf8) << c.utf8;
    EXPECT_EQ(path_from_utf8(c.utf8).native(), c.utf16) << c.utf8;
  }
}

TEST(WindowsText, UnpairedSurrogatesBecomeTheReplacementCharacterOrNothing) {
  const std::string replacement = "\xEF\xBF\xBD";
  // The first literal is in two pieces because a hexadecimal escape takes every hex digit that
  // follows, so the b would otherwise become part of the surrogate. In the last case the low half
  // comes before the high half, so they form no pair and give two replacement characters, not one.
  const std::vector<TextCase> cases = {
      {"a" + replacement + "b",
       L"a\xD800"
       L"b"},
      {replacement, L"\xDC00"},
      {"x" + replacement, L"x\xD83D"},
      {replacement + replacement, L"\xDE00\xD83D"},
  };
  for (const auto& c : cases) {
    // The same broken text has two outcomes: narrow puts U+FFFD in place of each stray half, while
    // narrow_exact refuses the whole string. Code that needs the original name back has to use the
    // second.
    EXPECT_EQ(narrow(c.utf16), c.utf8);
    EXPECT_EQ(narrow_exact(c.utf16), std::nullopt);
    // The core's path text agrees with the system's conversion.
    EXPECT_EQ(path_to_utf8(std::filesystem::path(c.utf16)), c.utf8);
  }
}

TEST(WindowsEnvironment, ReadsUnicodeValuesAndCountsNonUnicodeOnesAsUnset) {
  const std::wstring name = L"HUB_TEST_ENVIRONMENT_VALUE";
  {
    ScopedWindowsEnv unset(name, std::nullopt);
    EXPECT_EQ(platform::env("HUB_TEST_ENVIRONMENT_VALUE"), std::nullopt);
  }
  {
    // A variable that exists but is empty reads the same as one that does not exist, so callers of
    // platform::env need no separate check for an empty value.
    ScopedWindowsEnv empty(name, L"");
    EXPECT_EQ(platform::env("HUB_TEST_ENVIRONMENT_VALUE"), std::nullopt);
  }
  {
    ScopedWindowsEnv unicode(name, L"Zo\u00EB \xD83D\xDE00");
    EXPECT_EQ(platform::env("HUB_TEST_ENVIRONMENT_VALUE"), "Zo\xC3\xAB \xF0\x9F\x98\x80");
  }
  {
    // A lone high surrogate has no UTF-8 form. The whole value is dropped instead of being
    // returned with a replacement character, which would name something other than what was set.
    ScopedWindowsEnv broken(name, L"a\xD800");
    EXPECT_EQ(platform::env("HUB_TEST_ENVIRONMENT_VALUE"), std::nullopt);
  }
}

// A bundle folder's files through their handles: each judged from the handle, read from it.
TEST(WindowsFiles, OpensNamesInAHeldFolderAndJudgesThemFromTheirHandles) {
  WindowsTempDir temp;
  std::filesystem::create_directory(temp.path / L"installers");
  { std::ofstream(temp.path / L"index.json", std::ios::binary) << "{\"format\":1}"; }
  // A link is opened as itself and never followed. Where no link can be made (Wine, a user
  // without the right), the name is simply missing.
  std::error_code no_links;
  // The error_code overload records a failure instead of throwing, and the case table below reads
  // it to choose the expected kind for linked.json.
  std::filesystem::create_symlink(temp.path / L"index.json", temp.path / L"linked.json", no_links);
  platform::OpenedEntry folder;
  // Zero means success in these calls. The folder's handle has to stay open through the loop,
  // because each name below is opened relative to it.
  ASSERT_EQ(platform::open_folder(temp.path, folder), 0);
  ASSERT_EQ(folder.kind, platform::EntryKind::Folder);
  struct Case {
    std::wstring name;
    platform::EntryKind kind;
  };
  const Case cases[] = {
      {L"index.json", platform::EntryKind::Plain},
      {L"installers", platform::EntryKind::Folder},
      {L"missing.json", platform::EntryKind::Missing},
      {L"linked.json", no_links ? platform::EntryKind::Missing : platform::EntryKind::Link}};
  for (const auto& c : cases) {
    platform::OpenedEntry entry;
    // A missing name is not an error: the call still answers 0 and reports the absence through
    // entry.kind. The ASSERT therefore covers the missing case as well.
    ASSERT_EQ(platform::open_in_folder(folder.handle, c.name, entry), 0) << narrow(c.name);
    EXPECT_EQ(entry.kind, c.kind) << narrow(c.name);
    // A folder has no bytes to compare, but its handle still has to be closed here, since the
    // continue skips the close at the end of the loop.
    if (entry.kind != platform::EntryKind::Plain) {
      if (entry.kind == platform::EntryKind::Folder) platform::close_file(entry.handle);
      continue;
    }
    EXPECT_EQ(entry.size, 12u);
    // The buffer is larger than the 12-byte file, so the first read delivers all of it and got
    // tells how many of the 64 bytes count. The second read shows how the end of the file looks:
    // success with zero bytes, not an error code.
    std::string bytes(64, '\0');
    std::size_t got = 0;
    ASSERT_EQ(platform::read_file(entry.handle, bytes, got), 0);
    EXPECT_EQ(bytes.substr(0, got), "{\"format\":1}");
    ASSERT_EQ(platform::read_file(entry.handle, bytes, got), 0);
    EXPECT_EQ(got, 0u);
    platform::close_file(entry.handle);
  }
  platform::close_file(folder.handle);
}

TEST(WindowsFolders, DownloadsIsTheUsersKnownFolder) {
  auto downloads = platform::downloads_dir();
  EXPECT_TRUE(std::filesystem::is_directory(downloads)) << downloads;
  EXPECT_EQ(downloads.filename(), L"Downloads");
  auto profile = platform::env("USERPROFILE");
  // The profile is dereferenced on the next line, so an unset USERPROFILE has to stop the test
  // here.
  ASSERT_TRUE(profile);
  EXPECT_EQ(downloads.parent_path(), path_from_utf8(*profile));
  EXPECT_EQ(platform::profile_dir().filename(), L"com.halvane.softwarecenter");
}

TEST(WindowsFolders, TempFolderFollowsTmpWithAndWithoutGetTempPath2W) {
  WindowsTempDir dir;
  auto chosen = dir.path / L"t\u00E9mp \xD83D\xDE00";
  std::filesystem::create_directories(chosen);
  // Windows looks at TMP before the other temp variables, so this value decides the result. The
  // accented letter and the emoji would be damaged by a conversion through the ANSI code page.
  ScopedWindowsEnv tmp(L"TMP", chosen.native());
  // Both calls end the folder with a separator.
  auto expected = chosen / L"";
  // The null argument takes the path without GetTempPath2W, whichever Windows runs the test. The
  // second check goes through the public function, and both have to name the same folder.
  EXPECT_EQ(platform::windows_impl::temp_dir_through(nullptr), expected);
  EXPECT_EQ(platform::temp_dir(), expected);
}

TEST(WindowsShellExecute, MissingFileAnswersTwoAndAStartedProgramAboveThirtyTwo) {
  WindowsTempDir dir;
  EXPECT_EQ(platform::shell_execute("open", path_to_utf8(dir.path / L"missing.exe"), std::nullopt),
            2);

  auto record = dir.path / L"record.txt";
  // The variable is set in this process before the start because the child inherits its
  // environment; the recorder learns from it where to write.
  ScopedWindowsEnv recording(L"HUB_ARGV_RECORD", record.native());
  // The parameters are one raw string that the started program splits itself. The quotes keep the
  // blank inside the second argument, so the result is two arguments and not three.
  auto code = platform::shell_execute("open", path_to_utf8(testing::argv_recorder()),
                                      std::string_view("first \"second one\""));
  EXPECT_GT(code, 32);
  // The call above returns once the program has started, not when it has ended, so the test waits
  // for the record before comparing.
  auto got = testing::wait_for_record(record);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->arguments, (std::vector<std::string>{"first", "second one"}));
}

TEST(WindowsShellExecute, WaitingForAnInstallerAnswersItsExitCode) {
  WindowsTempDir dir;
  auto installer = dir.path / L"Varnel Setup \u00E9.exe";
  // The program's bytes are read into memory so that write_verified_installer can build the
  // installer file from them under a name with a blank and a non-ASCII letter.
  std::ostringstream program;
  program << std::ifstream(testing::exit_code_program(), std::ios::binary).rdbuf();
  testing::write_verified_installer(installer, program.str());
  // The last code has its top bit set: 0xC0000005 is 3221225477 unsigned but negative as a 32-bit
  // int. It checks that the exit code keeps all its bits on the way back and is not taken for a
  // failure of the launch.
  for (std::uint32_t code : {0u, 1602u, 1603u, 3010u, 0xC0000005u}) {
    ScopedWindowsEnv chosen(L"HUB_TEST_EXIT_CODE", std::to_wstring(code));
    // Started while the Hub holds it against writes.
    auto ended = launch_installer(path_to_utf8(installer), make_sha256, LaunchWait::UntilExit);
    ASSERT_TRUE(ended) << ended.error().message();
    EXPECT_EQ(*ended, code);
  }
}

TEST(WindowsFiles, AHeldFileCanBeReadByOthersButNotWritten) {
  WindowsTempDir dir;
  auto path = dir.path / L"Varnel.exe";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the file is opened again below.
  std::ofstream(path, std::ios::binary) << "installer";
  // Tries to open the file with the given access and answers 0 or the Windows error. It shares
  // everything itself, so a sharing violation can come only from what another handle refuses. The
  // error is read before CloseHandle can change it.
  auto open_for = [&](DWORD access) {
    HANDLE handle =
        ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD error = handle == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    return error;
  };
  platform::FileHandle held{};
  ASSERT_EQ(platform::open_held_file(path, held), 0);
  EXPECT_EQ(open_for(GENERIC_READ), 0u);
  EXPECT_EQ(open_for(GENERIC_WRITE), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  // DELETE access is what renaming and deleting need, so a refusal here also keeps the held file
  // from being swapped for another under the same name.
  EXPECT_EQ(open_for(DELETE), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  char buffer[16];
  std::size_t got = 0;
  ASSERT_EQ(platform::read_file(held, buffer, got), 0);
  EXPECT_EQ(std::string(buffer, got), "installer");
  ASSERT_EQ(platform::close_file(held), 0);
  // Writing works again once the handle is closed, which shows that the refusals above came from
  // the hold and not from the file's own permissions.
  EXPECT_EQ(open_for(GENERIC_WRITE), 0u);
}

// Arguments that Windows command lines get wrong when quoted carelessly.
const std::vector<std::string> kHubArguments = {
    "--profile",         "C:\\Users\\Zo\xC3\xAB \xC3\x84rger\\Hub Data\\",
    "say \"hi\"",        "\xF0\x9F\x98\x80",
    "back\\\\slashes\\", "tab\there",
};

// Splits a line by the rules a Windows program's arguments follow, so the tests compare what a
// receiver would see and not how the line was quoted. An empty line gives no arguments.
std::vector<std::string> split_command_line(const std::string& line) {
  int count = 0;
  // The first token is taken as a program path; a placeholder keeps the rest as arguments.
  LPWSTR* argv = ::CommandLineToArgvW(widen("program " + line).c_str(), &count);
  std::vector<std::string> out;
  // Starts at 1 to leave out the placeholder program name. The strings are copied into out before
  // the array, which holds them all, is freed.
  for (int i = 1; i < count; ++i) out.push_back(narrow(argv[i]));
  ::LocalFree(argv);
  return out;
}

TEST(WindowsInstallerStart, MsiexecGetsThePackageAndTheHubArgumentsUnchanged) {
  // SYSTEMROOT points at a folder whose System32\msiexec.exe is the recorder.
  WindowsTempDir root;
  std::filesystem::create_directories(root.path / L"System32");
  std::filesystem::copy_file(testing::argv_recorder(), root.path / L"System32" / L"msiexec.exe");
  auto record = root.path / L"record.txt";
  ScopedWindowsEnv recording(L"HUB_ARGV_RECORD", record.native());
  std::string package = "C:\\Users\\Zo\xC3\xAB\\Downloads\\Halvane Hub 2.0 \xF0\x9F\x98\x80.msi";

  // The temporary folder is passed as the system root, so the command names the copied recorder
  // instead of the real msiexec, and nothing is installed.
  auto command = update::msi_install_command(package, update::InstallMode::Passive, kHubArguments,
                                             {"REBOOT=ReallySuppress"}, path_to_utf8(root.path));
  EXPECT_GT(platform::start_installer(command.program, command.parameters), 32);

  auto got = testing::wait_for_record(record);
  ASSERT_TRUE(got);
  // The range below reads six elements from the start, so a shorter list has to stop the test
  // first.
  ASSERT_GE(got->arguments.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(got->arguments.begin(), got->arguments.begin() + 6),
            (std::vector<std::string>{"/i", package, "/passive", "/promptrestart",
                                      "REBOOT=ReallySuppress", "AUTOLAUNCHAPP=True"}));
  // msiexec reads a property value to the end of the line: in double quotes, "" for one quote.
  const std::string property = " LAUNCHAPPARGS=\"";
  // The raw command line is searched because the split arguments have already lost the quotes that
  // this part of the test examines.
  auto at = got->command_line.find(property);
  ASSERT_NE(at, std::string::npos) << got->command_line;
  ASSERT_TRUE(got->command_line.ends_with('"')) << got->command_line;
  // Drops everything up to and including the opening quote; pop_back then removes the closing one,
  // whose presence was asserted above.
  std::string quoted = got->command_line.substr(at + property.size());
  quoted.pop_back();
  std::string value;
  // Undoes the doubling: a pair of quotes adds one to value and the extra step skips its twin, so
  // a""b becomes a"b. A single quote would end the property early in msiexec, so it fails the
  // test.
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    value += quoted[i];
    if (quoted[i] == '"') {
      ASSERT_TRUE(i + 1 < quoted.size() && quoted[i + 1] == '"') << quoted;
      ++i;
    }
  }
  // The value is the command line the installer starts the Hub with again.
  EXPECT_EQ(split_command_line(value), kHubArguments);
}

TEST(WindowsInstallerStart, ExecutableInstallerGetsTheHubArgumentsUnchanged) {
  WindowsTempDir dir;
  auto installer = dir.path / L"Halvane Hub Setup \u00E9.exe";
  std::filesystem::copy_file(testing::argv_recorder(), installer);
  auto record = dir.path / L"record.txt";
  ScopedWindowsEnv recording(L"HUB_ARGV_RECORD", record.native());

  auto command = update::executable_install_command(path_to_utf8(installer),
                                                    update::InstallMode::Quiet, kHubArguments, {});
  EXPECT_GT(platform::start_installer(command.program, command.parameters), 32);

  // The Hub's own arguments come after /ARGS, unchanged and in their order. The switches in front
  // have to keep this order too, since the whole list is compared.
  std::vector<std::string> expected = {"/S", "/R", "/UPDATE", "/ARGS"};
  expected.insert(expected.end(), kHubArguments.begin(), kHubArguments.end());
  auto got = testing::wait_for_record(record);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->arguments, expected);
}

}  // namespace
}  // namespace hub

namespace hub {
namespace {

TEST(WindowsProcesses, ListsThisProgramByItsExecutableName) {
  auto names = platform::running_executables();
  EXPECT_NE(std::ranges::find_if(names,
                                 [](const std::string& name) {
                                   // The name is lowered first, so the case in which the system
                                   // reports it does not matter. Comparing the whole string also
                                   // requires a bare file name without its folder.
                                   return ascii_lower(name) == "hub_windows_tests.exe";
                                 }),
            names.end());
}

}  // namespace
}  // namespace hub
