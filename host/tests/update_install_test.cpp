/*
 * Checks how a downloaded package becomes a running installer: its kind is read from the first
 * bytes, zip archives are unpacked, the command line is built, and install_update() joins these
 * steps. The early tests call each step alone with tables of cases. The UpdateInstall fixture runs
 * the whole path in a temporary folder, with start and exit recorded, and looks at what is left on
 * disk. The last test lets the real exit happen in a child process.
 */
#include <gtest/gtest.h>

#include <regex>

#include "archive/zip_reader.h"
#include "platform/platform.h"
#include "update/install.h"
#include "update/install_command.h"
#include "update/package.h"
#include "update/ports.h"
#include "update_fixture.h"

namespace hub::update {
namespace {

using testing::ZipEntry;

const std::string kMsi = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "msi body";
const std::string kExe = "MZ exe body";

TEST(UpdatePackage, RecognisedByItsFirstBytes) {
  // Two bytes are enough for an executable, while an MSI needs all eight, so its first seven are
  // refused. A zip may start with any of three PK marks. After a leading `PK00` only the
  // `PK\x03\x04` mark is accepted, not `PK\x05\x06`. The explicit lengths keep the literals to
  // exactly these bytes.
  const std::pair<std::string, std::optional<PackageKind>> cases[] = {
      {kExe, PackageKind::Executable},
      {"MZ", PackageKind::Executable},
      {kMsi, PackageKind::Msi},
      {std::string("PK\x03\x04rest", 8), PackageKind::Zip},
      {std::string("PK\x05\x06", 4), PackageKind::Zip},
      {std::string("PK\x07\x08", 4), PackageKind::Zip},
      {std::string("PK00PK\x03\x04", 8), PackageKind::Zip},
      {std::string("PK00PK\x05\x06", 8), std::nullopt},
      {std::string("PK\x01\x02", 4), std::nullopt},
      {kMsi.substr(0, 7), std::nullopt},
      {"M", std::nullopt},
      {"", std::nullopt},
      {"mz lower case", std::nullopt},
  };
  for (const auto& [bytes, expected] : cases) {
    auto kind = sniff_package(bytes);
    if (expected) {
      EXPECT_EQ(kind, *expected) << bytes;
    } else {
      // ASSERT, so that error() is not read from a result that holds a kind.
      ASSERT_FALSE(kind) << bytes;
      EXPECT_EQ(kind.error().message(), "invalid updater binary format");
    }
  }
}

TEST(UpdatePackage, ZipEntryNamesThatCouldLeaveTheFolder) {
  // The rule looks at whole path components and does not resolve the path: `a..b/..c/d..` passes
  // because no component is exactly `..`, while `a/..` is refused although it would end up in the
  // folder itself. A colon after a drive letter is refused even without a slash, since Windows
  // reads `C:setup.exe` as a path on that drive. The length 3 keeps the NUL inside the name.
  const std::pair<std::string, bool> cases[] = {
      {"setup.msi", true},
      {"sub/dir/setup.exe", true},
      {"a..b/..c/d..", true},
      {"./setup.exe", true},
      {"dir/", true},
      {"", false},
      {std::string("a\0b", 3), false},
      {"dir\\setup.exe", false},
      {"/etc/passwd", false},
      {"C:setup.exe", false},
      {"c:/setup.exe", false},
      {"..", false},
      {"../setup.exe", false},
      {"a/../../setup.exe", false},
      {"a/..", false},
  };
  for (const auto& [name, safe] : cases) {
    // The function answers with a value when it objects to the name and with nothing when the name
    // may be used, hence the negation.
    EXPECT_EQ(!unsafe_zip_entry_name(name).has_value(), safe) << name;
  }
}

TEST(UpdateArchive, UnpacksSafeEntriesInArchiveOrder) {
  testing::TempDir dir;
  auto archive = testing::make_zip(dir.path, {{"docs/", ""},
                                              {"docs/readme.txt", "read me"},
                                              {"Halvane Hub.msi", kMsi},
                                              {"setup.exe", kExe}});
  auto out = dir.path / "out";
  std::filesystem::create_directory(out);
  auto written = archive::unzip_into(archive, out);
  ASSERT_TRUE(written) << written.error().message();
  // The paths are relative to the target folder and keep the archive's order, which decides later
  // which installer is started. The `docs/` entry is a folder and is not listed.
  EXPECT_EQ(*written, (std::vector<std::filesystem::path>{"docs/readme.txt", "Halvane Hub.msi",
                                                          "setup.exe"}));
  EXPECT_EQ(testing::read_file(out / "Halvane Hub.msi"), kMsi);
  EXPECT_EQ(testing::read_file(out / "docs/readme.txt"), "read me");
}

TEST(UpdateArchive, HostileArchivesWriteNothing) {
  testing::TempDir dir;
  // The first case puts a harmless entry before the bad one: nothing may be written for it either,
  // so the names have to be checked before the first file is unpacked.
  const std::pair<std::string, std::vector<ZipEntry>> cases[] = {
      {"parent component", {{"setup.exe", kExe}, {"../escaped.exe", kExe}}},
      {"nested parent", {{"a/../../escaped.exe", kExe}}},
      {"absolute", {{"/tmp/escaped.exe", kExe}}},
      {"backslash", {{"..\\escaped.exe", kExe}}},
      {"drive letter", {{"C:escaped.exe", kExe}}},
      // Each name is harmless alone; a tool that makes links would write through "link".
      {"symbolic link", {{"link", "..", true}, {"link/escaped.exe", kExe}}},
  };
  for (const auto& [name, entries] : cases) {
    SCOPED_TRACE(name);
    auto archive = testing::make_zip(dir.path, entries);
    // The target sits one level down, so an entry that climbs out with `..` would land in `box`,
    // where the listing below would show it.
    auto out = dir.path / "box" / "out";
    std::filesystem::create_directories(out);
    auto written = archive::unzip_into(archive, out);
    ASSERT_FALSE(written);
    // Only the shared start of the message is compared, as each case has its own reason after it.
    EXPECT_NE(written.error().message().find("the update archive holds"), std::string::npos)
        << written.error().message();
    // `out` alone means that the folder is still there and still empty.
    EXPECT_EQ(testing::tree(dir.path / "box"), std::vector<std::string>{"out"});
    std::filesystem::remove_all(dir.path / "box");
  }
}

TEST(UpdateArchive, NulInsideAStoredNameIsRefused) {
  testing::TempDir dir;
  // libzip takes names as C strings, so the NUL goes in afterwards, in both headers.
  auto archive = testing::make_zip(dir.path, {{"setup.exe_evil", kExe}});
  // A zip stores each name in the entry's own header and again in the central directory, so the
  // loop patches both. The search can resume at the same position because the patched text no
  // longer matches. The name keeps its length, which leaves the stored lengths valid.
  for (auto at = archive.find("setup.exe_"); at != std::string::npos;
       at = archive.find("setup.exe_", at)) {
    // `setup.exe` has nine characters, so index 9 is the underscore.
    archive[at + 9] = '\0';
  }
  auto out = dir.path / "out";
  std::filesystem::create_directory(out);
  auto written = archive::unzip_into(archive, out);
  ASSERT_FALSE(written);
  // The length is given because a plain C string would end at the NUL: 66 characters up to the
  // first backquote, then 16 for the quoted name with both backquotes.
  EXPECT_EQ(
      written.error().message(),
      std::string(
          "the update archive holds an entry whose name has a NUL character: `setup.exe\0evil`",
          82));
  EXPECT_TRUE(testing::tree(out).empty());
}

TEST(UpdateArchive, DamagedArchiveIsAnError) {
  testing::TempDir dir;
  auto archive = testing::make_zip(dir.path, {{"setup.exe", kExe}});
  // A zip is read from the record at its end, which takes at least 22 bytes, so losing 10 makes
  // the archive unreadable.
  archive.resize(archive.size() - 10);
  auto written = archive::unzip_into(archive, dir.path);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().message().starts_with("the update archive cannot be read: "))
      << written.error().message();
}

TEST(UpdateCommand, ExecutableInstallerPerMode) {
  const std::vector<std::string> none;
  // Each case holds the mode, the Hub's own arguments, the configured extra arguments and the
  // expected text. The Hub's arguments follow `/ARGS` and are quoted one by one; the extra ones
  // come last, just as they were given. BasicUi adds no switch of its own.
  const std::tuple<InstallMode, std::vector<std::string>, std::vector<std::string>, std::string>
      cases[] = {
          {InstallMode::Passive, none, none, "/P /R /UPDATE /ARGS"},
          {InstallMode::Quiet, none, none, "/S /R /UPDATE /ARGS"},
          {InstallMode::BasicUi, none, none, "/UPDATE /ARGS"},
          {InstallMode::Passive,
           {"--profile", "two words", "say \"hi\""},
           {"/D=C:\\Hub", "/extra"},
           "/P /R /UPDATE /ARGS --profile \"two words\" \"say \\\"hi\\\"\" /D=C:\\Hub /extra"},
      };
  for (const auto& [mode, arguments, extra, parameters] : cases) {
    auto command = executable_install_command("C:\\Temp\\u\\Halvane Hub-0.2.0-installer.exe", mode,
                                              arguments, extra);
    EXPECT_EQ(command.program, "C:\\Temp\\u\\Halvane Hub-0.2.0-installer.exe");
    EXPECT_EQ(command.parameters, parameters);
  }
}

TEST(UpdateCommand, WindowsInstallerPerMode) {
  const std::string package =
      "C:\\Users\\Ada\\AppData\\Local\\Temp\\Halvane Hub-0.2.0-updater-a1B2c3\\"
      "Halvane Hub-0.2.0-installer.msi";
  const std::vector<std::string> none;
  // Extra arguments stand before AUTOLAUNCHAPP here. The Hub's arguments are quoted twice: `a"b`
  // first becomes `"a\"b"` as a Windows argument, then each quote is doubled because the whole
  // list sits inside the quotes of LAUNCHAPPARGS, giving `""a\""b""`.
  const std::tuple<InstallMode, std::vector<std::string>, std::vector<std::string>, std::string>
      cases[] = {
          {InstallMode::Passive, none, none,
           "/i \"" + package + "\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\""},
          {InstallMode::Quiet, none, none,
           "/i \"" + package + "\" /quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\""},
          {InstallMode::BasicUi, none, none,
           "/i \"" + package + "\" /qb+ /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\""},
          {InstallMode::Passive,
           {"--flag", "two words", "a\"b"},
           {"TARGETDIR=C:\\Hub"},
           "/i \"" + package +
               "\" /passive /promptrestart TARGETDIR=C:\\Hub AUTOLAUNCHAPP=True "
               "LAUNCHAPPARGS=\"--flag \"\"two words\"\" \"\"a\\\"\"b\"\"\""},
      };
  for (const auto& [mode, arguments, extra, parameters] : cases) {
    auto command = msi_install_command(package, mode, arguments, extra, "C:\\Windows");
    EXPECT_EQ(command.program, "C:\\Windows\\System32\\msiexec.exe");
    EXPECT_EQ(command.parameters, parameters);
  }
  // Without a system root, or with an empty one, the bare program name is used and left to the
  // system's search. A root that already ends in a backslash does not get a second one.
  EXPECT_EQ(msi_install_command(package, InstallMode::Passive, none, none, std::nullopt).program,
            "msiexec.exe");
  EXPECT_EQ(msi_install_command(package, InstallMode::Passive, none, none, "").program,
            "msiexec.exe");
  EXPECT_EQ(msi_install_command(package, InstallMode::Passive, none, none, "D:\\Win\\").program,
            "D:\\Win\\System32\\msiexec.exe");
}

TEST(UpdateCommand, WindowsArgumentQuoting) {
  // Quotes are added only for an empty argument, white space or a quote inside. Backslashes are
  // doubled only where a quote follows, the closing one included: `C:\path\` stays as it is, `ends
  // in slash\` gets a second backslash before the closing quote, and `a\"b` ends up with three,
  // two for the original and one for the quote.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"C:\\path\\", "C:\\path\\"},
      {"two words", "\"two words\""},
      {"", "\"\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"ends in slash\\", "\"ends in slash\\\\\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
  };
  for (const auto& [argument, quoted] : cases)
    EXPECT_EQ(quote_windows_argument(argument), quoted) << argument;
}

// Install with a recording start and exit in place of the system's.
class UpdateInstall : public ::testing::Test {
 protected:
  // TMPDIR sends the package folder into `temp`, and without SYSTEMROOT the expected program is
  // plain `msiexec.exe` whatever the machine has set. `temp` must stay declared before `tmpdir_`,
  // which uses its path.
  UpdateInstall() : tmpdir_("TMPDIR", temp.path.string()), systemroot_("SYSTEMROOT", std::nullopt) {
    ports.unzip = archive::unzip_into;
    ports.start_installer = [this](const std::string& program, const std::string& parameters) {
      started.emplace_back(program, parameters);
      // Any value above 32 means success to the Windows shell.
      return std::intptr_t{42};
    };
    // Returns instead of ending the process, so the tests can look at the result of
    // install_update() afterwards.
    ports.exit_process = [this](int status) { exits.push_back(status); };
    ports.hub_arguments = [] { return std::vector<std::string>{}; };
  }

  std::filesystem::path only_folder() {
    auto entries = testing::tree(temp.path);
    EXPECT_FALSE(entries.empty());
    // The listing names a folder ahead of its contents, so the first entry is the package folder.
    // With an empty listing at() throws, which fails the test instead of returning a wrong path.
    return temp.path / entries.at(0);
  }

  testing::TempDir temp;
  testing::ScopedEnv tmpdir_, systemroot_;
  UpdateSettings settings;
  UpdatePorts ports;
  std::vector<std::pair<std::string, std::string>> started;
  std::vector<int> exits;
};

TEST_F(UpdateInstall, MsiPackageIsWrittenStartedThroughWindowsInstallerAndTheHubExits) {
  ASSERT_TRUE(install_update("0.2.0", kMsi, settings, ports));
  auto folder = only_folder();
  auto name = folder.filename().string();
  // The folder name ends in six characters that differ from run to run, so only their number is
  // checked.
  ASSERT_EQ(name.size(), std::string("Halvane Hub-0.2.0-updater-").size() + 6) << name;
  EXPECT_TRUE(name.starts_with("Halvane Hub-0.2.0-updater-")) << name;
  auto installer = folder / "Halvane Hub-0.2.0-installer.msi";
  EXPECT_EQ(testing::tree(folder), std::vector<std::string>{"Halvane Hub-0.2.0-installer.msi"});
  EXPECT_EQ(testing::read_file(installer), kMsi);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].first, "msiexec.exe");
  // An MSI gets its path in Windows form, since msiexec reads it from the parameters.
  EXPECT_EQ(started[0].second,
            "/i \"" + platform::native_to_windows_path(installer) +
                "\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
  EXPECT_EQ(exits, std::vector<int>{0});
}

TEST_F(UpdateInstall, ExecutablePackageKeepsTheHubsArguments) {
  ports.hub_arguments = [] { return std::vector<std::string>{"--profile", "work desk"}; };
  ASSERT_TRUE(install_update("0.3.0-beta.1", kExe, settings, ports));
  auto installer = only_folder() / "Halvane Hub-0.3.0-beta.1-installer.exe";
  EXPECT_EQ(testing::read_file(installer), kExe);
  ASSERT_EQ(started.size(), 1u);
  // An executable is itself the program to start, so its path stays in native form, unlike the MSI
  // path in the parameters.
  EXPECT_EQ(started[0], std::make_pair(installer.string(),
                                       std::string("/P /R /UPDATE /ARGS --profile \"work desk\"")));
  EXPECT_EQ(exits, std::vector<int>{0});
}

TEST_F(UpdateInstall, ZipArchiveStartsTheFirstInstallerAtItsTop) {
  // Entries are passed over until one fits: `notes.txt` is no installer, `nested/deep.exe` is not
  // at the top, and `Setup.MSI` fails because the ending is compared with its case. `Halvane
  // Hub.msi` then wins over `other.exe` by coming first.
  auto archive = testing::make_zip(temp.path / "src", {{"notes.txt", "notes"},
                                                       {"nested/deep.exe", kExe},
                                                       {"Setup.MSI", kMsi},
                                                       {"Halvane Hub.msi", kMsi},
                                                       {"other.exe", kExe}});
  // The archive's bytes are already in memory; the working folder has to go so that only_folder()
  // finds just the package folder.
  std::filesystem::remove_all(temp.path / "src");
  ASSERT_TRUE(install_update("0.2.0", archive, settings, ports));
  auto folder = only_folder();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].first, "msiexec.exe");
  EXPECT_EQ(started[0].second,
            "/i \"" + platform::native_to_windows_path(folder / "Halvane Hub.msi") +
                "\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
}

TEST_F(UpdateInstall, FailuresStartNothingAndLeaveNothing) {
  // `Setup.EXE` in capitals does not count as an installer, so this archive has none.
  auto no_installer =
      testing::make_zip(temp.path / "src", {{"readme.txt", "x"}, {"Setup.EXE", kExe}});
  auto hostile = testing::make_zip(temp.path / "src", {{"../escape.exe", kExe}});
  std::filesystem::remove_all(temp.path / "src");
  const std::pair<std::string, std::string> cases[] = {
      {"text", "invalid updater binary format"},
      {no_installer, "binary for the current target not found in the archive"},
      {hostile,
       "the update archive holds an entry whose name has a \"..\" component: `../escape.exe`"},
  };
  for (const auto& [package, error] : cases) {
    auto installed = install_update("0.2.0", package, settings, ports);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message(), error);
    // Checked after each case: a folder made before the failure must have been removed again.
    EXPECT_TRUE(testing::tree(temp.path).empty());
  }
  EXPECT_TRUE(started.empty());
  EXPECT_TRUE(exits.empty());
}

TEST_F(UpdateInstall, AnInstallerThatCannotStartIsAFailureAndTheHubStays) {
  ports.start_installer = [this](const std::string& program, const std::string& parameters) {
    started.emplace_back(program, parameters);
    return std::intptr_t{2};  // the shell's "file not found"
  };
  // One package per way of starting, through msiexec and directly; both must clean up and keep the
  // Hub running.
  for (const auto& package : {kMsi, kExe}) {
    auto installed = install_update("0.2.0", package, settings, ports);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message(), "Windows shell launch failed with code 2");
    EXPECT_TRUE(testing::tree(temp.path).empty());
  }
  // One start for each package, so a failed start is not tried again.
  EXPECT_EQ(started.size(), 2u);
  EXPECT_TRUE(exits.empty());
}

// The system's own start with no Wine to run the installer: the Hub must not end.
TEST(UpdateInstallWithoutWine, SystemStartFailsWithTheShellsCode) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir.path / "bin");
  // PATH holds nothing but an empty folder, so no Wine can be found even where it is installed.
  testing::ScopedEnv path("PATH", (dir.path / "bin").string());
  testing::ScopedEnv tmpdir("TMPDIR", dir.path.string());
  testing::ScopedEnv systemroot("SYSTEMROOT", std::nullopt);
  // Fetching and signature checking are left null because install_update() is handed the package
  // bytes directly.
  auto ports = system_update_ports(nullptr, nullptr, archive::unzip_into);
  ports.hub_arguments = [] { return std::vector<std::string>{}; };
  auto installed = install_update("0.2.0", kMsi, UpdateSettings{}, ports);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message(), "Windows shell launch failed with code 31");
  // The empty `bin` is the test's own; the package folder must be gone.
  EXPECT_EQ(testing::tree(dir.path), std::vector<std::string>{"bin"});
}

TEST_F(UpdateInstall, UncreatableFolderIsTheSystemsError) {
  // No folder can be made in /proc, not even by root.
  testing::ScopedEnv tmpdir("TMPDIR", "/proc");
  // The local TMPDIR overrides the fixture's until the test ends.
  auto installed = install_update("0.2.0", kMsi, settings, ports);
  ASSERT_FALSE(installed);
  // The error number is left open, since it depends on how the system refuses the folder.
  EXPECT_TRUE(std::regex_match(installed.error().message(), std::regex(".+ \\(os error [0-9]+\\)")))
      << installed.error().message();
  EXPECT_TRUE(started.empty());
}

// The real start and exit (in a forked child): the installer goes to Wine, a recording
// stand-in here, and the process ends with status 0 straight away.
TEST(UpdateInstallDeathTest, StartsThroughWineAndExitsWithZero) {
  testing::TempDir dir;
  auto record = dir.path / "wine-args.txt";
  // The script writes one argument per line to a `.part` file and renames it at the end, so
  // wait_for_file() cannot pick up a half-written record.
  testing::write_script(dir.path / "bin" / "wine",
                        "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                            record.string() +
                            ".part'\n"
                            "mv '" +
                            record.string() + ".part' '" + record.string() + "'\n");
  auto temp = dir.path / "tmp";
  std::filesystem::create_directory(temp);
  testing::ScopedEnv path("PATH", (dir.path / "bin").string() + ":/usr/bin:/bin");
  testing::ScopedEnv tmpdir("TMPDIR", temp.string());
  testing::ScopedEnv systemroot("SYSTEMROOT", std::nullopt);

  auto ports = system_update_ports(nullptr, nullptr, archive::unzip_into);
  ports.hub_arguments = [] { return std::vector<std::string>{}; };
  // The block runs in a child process. If install_update() returns instead of exiting, the child
  // prints the error and the exit check fails; the empty pattern accepts any output.
  EXPECT_EXIT(
      {
        auto installed = install_update("0.2.0", kMsi, UpdateSettings{}, ports);
        std::fprintf(stderr, "returned: %s\n",
                     installed ? "" : installed.error().message().c_str());
      },
      ::testing::ExitedWithCode(0), "");

  auto folders = testing::tree(temp);
  ASSERT_EQ(folders.size(), 2u);  // the folder and the installer in it
  // The child's files outlive it, so the parent can find the installer as the second entry, after
  // its folder.
  auto installer = temp / folders[1];
  auto lines = testing::wait_for_file(record);
  // Wine receives separate arguments, so the quotes of the parameter text are gone:
  // `LAUNCHAPPARGS=""` arrives as `LAUNCHAPPARGS=`.
  EXPECT_EQ(lines, "msiexec.exe\n/i\n" + platform::native_to_windows_path(installer) +
                       "\n/passive\n/promptrestart\nAUTOLAUNCHAPP=True\nLAUNCHAPPARGS=\n");
}

}  // namespace
}  // namespace hub::update
