/*
 * Checks which program launch_installer starts for a path, what it passes on and when it answers.
 * Fake wine and xdg-open scripts come first on PATH and write their arguments to files, which the
 * tests then compare. Launches normally return before the script has written, so the tests wait
 * for the record instead of reading it at once. The last test takes the same path through the
 * hubctl program.
 */
#include "products/launch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "hubctl_run.h"
#include "scoped_env.h"

namespace hub {
namespace {

namespace fs = std::filesystem;

// Windows path text Wine gives a file outside its drives.
std::string z_drive(const fs::path& path) {
  // For example, /tmp/a.msi becomes Z:\tmp\a.msi.
  std::string text = "Z:" + path.string();
  for (char& c : text) c = c == '/' ? '\\' : c;
  return text;
}

// A recording `wine` (and `xdg-open`) first on PATH; each writes its arguments, one a line.
class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"wine", "xdg-open"}) {
      // The record is written under another name and then moved into place, so a waiting test
      // can't read it half written. The sleep comes last, so the record appears while the
      // installer still seems to run.
      testing::write_script(bin_.path / program,
                            "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record(program).string() +
                                ".tmp'\n"
                                "mv '" +
                                record(program).string() + ".tmp' '" + record(program).string() +
                                "'\n" + "sleep \"${HUB_TEST_INSTALLER_SECONDS:-0}\"\n");
    }
  }
  fs::path record(const std::string& program) const { return files_.path / (program + ".txt"); }
  fs::path installer(const std::string& name) {
    auto path = files_.path / "Downloads" / name;
    // The content does not matter since the fake wine never opens it, but the file must exist or
    // the launch is refused.
    testing::write_file(path, "installer");
    return path;
  }

  testing::TempDir bin_, files_;
  testing::ScopedEnv path_{"PATH", bin_.path.string() + ":/usr/bin:/bin"};
  testing::ScopedEnv prefix_{"WINEPREFIX", (files_.path / "no-prefix").string()};
};

TEST_F(LaunchTest, PackagesGoThroughMsiexecAndEverythingElseDirectly) {
  struct Case {
    std::string name;
    bool msi;
  };
  // Only the last extension counts, in any letter case. A name that is just .msi has no extension,
  // so it is started directly.
  const Case cases[] = {
      {"Varnel.MSI", true},  {"Varnel.Msi", true},      {"Varnel.setup.msi", true},
      {".msi", false},       {"Varnel.exe", false},     {"Varnel", false},
      {"Varnel.pkg", false}, {"Varnel.msi.exe", false},
  };
  for (const auto& c : cases) {
    // Otherwise the wait below could return the record of the case before.
    fs::remove(record("wine"));
    auto path = installer(c.name);
    ASSERT_TRUE(launch_installer(path.string())) << c.name;
    // msiexec is a Windows program and gets a Windows path as its argument, while Wine itself is
    // given the Unix path unchanged.
    std::string expected = c.msi ? "msiexec\n/i\n" + z_drive(path) + "\n" : path.string() + "\n";
    EXPECT_EQ(testing::wait_for_file(record("wine")), expected) << c.name;
  }
  EXPECT_FALSE(fs::exists(record("xdg-open")));
}

TEST_F(LaunchTest, MissingFileStartsNothingAndAFolderGoesToTheFileManager) {
  auto missing = (files_.path / "Downloads" / "Gone.msi").string();
  auto result = launch_installer(missing);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Installer not found: " + missing);

  fs::create_directories(files_.path / "Plug-ins");
  ASSERT_TRUE(launch_installer((files_.path / "Plug-ins").string()));
  EXPECT_EQ(testing::wait_for_file(record("xdg-open")), (files_.path / "Plug-ins").string() + "\n");
  EXPECT_FALSE(fs::exists(record("wine")));
}

TEST_F(LaunchTest, WithoutWineTheShellHasNoAssociation) {
  // Leaves a PATH without any wine. The error is then worded as on Windows, where 31 means that no
  // program is associated with the file.
  testing::ScopedEnv path("PATH", files_.path.string());
  auto result = launch_installer(installer("Varnel.exe").string());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Windows shell launch failed with code 31");
}

TEST_F(LaunchTest, AnswersWhileTheInstallerStillRuns) {
  // The script sleeps five seconds after recording, so an answer within two proves that the launch
  // did not wait for it.
  testing::ScopedEnv seconds("HUB_TEST_INSTALLER_SECONDS", "5");
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(launch_installer(installer("Varnel.exe").string()));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_FALSE(testing::wait_for_file(record("wine")).empty());
}

TEST_F(LaunchTest, WaitingAnswersOnlyOnceTheInstallerHasEnded) {
  auto ended = files_.path / "ended";
  // Replaces the recording script. The file appears only after the sleep, so finding it right
  // after the call proves the wait. Ending with 3 is still a successful launch: a failed installer
  // is not a failed start.
  testing::write_script(bin_.path / "wine",
                        "#!/bin/sh\nsleep 0.3\ntouch '" + ended.string() + "'\nexit 3\n");
  for (const char* name : {"Varnel.exe", "Varnel.msi"}) {
    fs::remove(ended);
    ASSERT_TRUE(launch_installer(installer(name).string(), LaunchWait::UntilExit)) << name;
    EXPECT_TRUE(fs::exists(ended)) << name;
  }
  testing::ScopedEnv path("PATH", files_.path.string());
  auto result = launch_installer(installer("Varnel.exe").string(), LaunchWait::UntilExit);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Windows shell launch failed with code 31");
}

TEST_F(LaunchTest, ThroughHubctl) {
  auto path = installer("Varnel Setup.msi");
  auto result = testing::run_hubctl("launch_installer", {{"path", path.string()}});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // Without waiting there is no exit code to report, so the answer is null.
  EXPECT_EQ(result.out, "null\n");
  EXPECT_EQ(testing::wait_for_file(record("wine")), "msiexec\n/i\n" + z_drive(path) + "\n");

  auto missing = testing::run_hubctl("launch_installer", Json::object());
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err,
            "invalid args `path` for command `launch_installer`: missing required key\n");

  auto waited = testing::run_hubctl("launch_installer", {{"path", path.string()}, {"wait", true}});
  EXPECT_EQ(waited.exit_code, 0) << waited.err;
  // This fake wine leaves no exit code for the Hub to read back, so even the waiting call answers
  // null.
  EXPECT_EQ(waited.out, "null\n");
}

}  // namespace
}  // namespace hub
