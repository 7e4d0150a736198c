/*
 * Checks which files launch_installer agrees to start, the command it starts them with, and when
 * it answers. The fixture puts recording scripts named wine and xdg-open first on PATH, and the
 * tests compare the arguments these wrote with the expected ones. Installers are written through
 * write_verified_installer in this same process, because a path the process did not verify is
 * refused. A launch without waiting can answer before the script has written anything, so such
 * tests wait for the record file, and remove an old record before they rely on a new one.
 */
#include "products/launch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "bridge/dispatcher.h"
#include "commands/capability.h"
#include "commands/register.h"
#include "crypto/sha256.h"
#include "hubctl_run.h"
#include "installer_fixture.h"
#include "scoped_env.h"
#include "test_support.h"

namespace hub {
namespace {

namespace fs = std::filesystem;

// Windows path text Wine gives a file outside its drives.
std::string z_drive(const fs::path& path) {
  // Expects an absolute path: /tmp/a.msi becomes Z:\tmp\a.msi.
  std::string text = "Z:" + path.string();
  for (char& c : text) c = c == '/' ? '\\' : c;
  return text;
}

// A recording `wine` (and `xdg-open`) first on PATH; each writes its arguments, one a line.
class LaunchTest : public ::testing::Test {
 protected:
  // The arguments go to a .tmp file that is then renamed, so a test waiting for the record does
  // not read half of it. The sleep comes last, so the record is there while the program still
  // runs.
  void SetUp() override {
    for (const char* program : {"wine", "xdg-open"}) {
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
    return testing::write_verified_installer(files_.path / "Downloads" / name, "installer");
  }
  ErrorOr<ExitCode> launch(const fs::path& path, LaunchWait wait = LaunchWait::No) {
    return launch_installer(path.string(), make_sha256, wait);
  }
  bool nothing_started() const {
    return !fs::exists(record("wine")) && !fs::exists(record("xdg-open"));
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
  // Only the last extension counts, in upper or lower case, so Varnel.msi.exe is started directly.
  // To std::filesystem, `.msi` alone is a name without an extension.
  const Case cases[] = {
      {"Varnel.MSI", true},  {"Varnel.Msi", true},      {"Varnel.setup.msi", true},
      {".msi", false},       {"Varnel.exe", false},     {"Varnel", false},
      {"Varnel.pkg", false}, {"Varnel.msi.exe", false},
  };
  for (const auto& c : cases) {
    // A record left by the previous case would end the wait below at once, with the wrong
    // arguments.
    fs::remove(record("wine"));
    auto path = installer(c.name);
    ASSERT_TRUE(launch(path)) << c.name;
    // msiexec gets the path in its Windows form, while a direct start hands wine the Unix path as
    // it was given.
    std::string expected = c.msi ? "msiexec\n/i\n" + z_drive(path) + "\n" : path.string() + "\n";
    EXPECT_EQ(testing::wait_for_file(record("wine")), expected) << c.name;
  }
  EXPECT_FALSE(fs::exists(record("xdg-open")));
}

TEST_F(LaunchTest, StartsNothingButAnInstallerThisProcessWrote) {
  auto missing = files_.path / "Downloads" / "Gone.msi";
  auto result = launch(missing);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Installer not found: " + missing.string());

  auto by_hand = files_.path / "Downloads" / "Varnel.exe";
  testing::write_file(by_hand, "installer");
  auto folder = files_.path / "Plug-ins";
  fs::create_directories(folder);
  auto written_elsewhere =
      testing::write_verified_installer(files_.path / "Other" / "Varnel.exe", "installer");
  auto through_a_link = files_.path / "Link";
  fs::create_directory_symlink(written_elsewhere.parent_path(), through_a_link);
  // These paths all exist, so the refusal differs from the "not found" above. The last one leads
  // to a file that was verified, but by way of a linked folder, and is refused all the same.
  for (const auto& path : {fs::path("/bin/sh"), by_hand, folder, through_a_link / "Varnel.exe"}) {
    auto refused = launch(path);
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error().message(),
              "Installer was not verified by this Hub: " + path.string());
  }
  EXPECT_TRUE(nothing_started());
  // The same file, however its name is spelt, starts.
  auto spelt = files_.path / "Other" / "." / "Varnel.exe";
  // Joining paths does not normalise them, so the `/./` stays in the name, and wine is expected to
  // get that very spelling.
  ASSERT_TRUE(launch(spelt));
  EXPECT_EQ(testing::wait_for_file(record("wine")), spelt.string() + "\n");
}

TEST_F(LaunchTest, AnInstallerChangedSinceItsWriteIsRefused) {
  struct Case {
    std::string name;
    void (*change)(const fs::path& path, const fs::path& scratch);
  };
  // The first case keeps the length at nine bytes, so comparing sizes would not be enough to
  // notice it.
  const Case cases[] = {
      {"same size, other bytes",
       [](const fs::path& path, const fs::path&) { testing::write_file(path, "INSTALLER"); }},
      {"grown",
       [](const fs::path& path, const fs::path&) { testing::write_file(path, "installer!"); }},
      {"cut short",
       [](const fs::path& path, const fs::path&) { testing::write_file(path, "install"); }},
      {"empty", [](const fs::path& path, const fs::path&) { testing::write_file(path, ""); }},
      // The same bytes behind a link: the link itself is the change.
      {"a link to a copy",
       [](const fs::path& path, const fs::path& scratch) {
         testing::write_file(scratch / "copy.exe", "installer");
         fs::remove(path);
         fs::create_symlink(scratch / "copy.exe", path);
       }},
  };
  for (const auto& c : cases) {
    // Writes and verifies the file anew each round, which also undoes the change made in the round
    // before.
    auto path = installer("Varnel.exe");
    c.change(path, files_.path);
    auto refused = launch(path);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().message(), "Installer changed after it was verified: Varnel.exe")
        << c.name;
    EXPECT_TRUE(nothing_started()) << c.name;
  }
  // Written again, it is what was verified once more.
  ASSERT_TRUE(launch(installer("Varnel.exe")));
  EXPECT_FALSE(testing::wait_for_file(record("wine")).empty());
}

// Which command follows is this machine's os-release's; the table has its own test.
TEST_F(LaunchTest, WithoutWineSaysWineIsNeeded) {
  // Replaces the fixture's PATH with a folder that holds no `wine`, which hides the fake one and a
  // real one alike.
  testing::ScopedEnv path("PATH", files_.path.string());
  auto result = launch(installer("Varnel.exe"));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message().starts_with(
      "Wine is needed to install Windows plug-ins on Linux. Install "))
      << result.error().message();
}

TEST_F(LaunchTest, AnswersWhileTheInstallerStillRuns) {
  // The script sleeps for 5 seconds after recording its arguments, so an answer within 2 seconds
  // cannot have waited for it to end.
  testing::ScopedEnv seconds("HUB_TEST_INSTALLER_SECONDS", "5");
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(launch(installer("Varnel.exe")));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_FALSE(testing::wait_for_file(record("wine")).empty());
}

TEST_F(LaunchTest, WaitingAnswersOnlyOnceTheInstallerHasEnded) {
  auto ended = files_.path / "ended";
  // This script creates `ended` only after its sleep, so an answer that came too early would find
  // no such file. Its exit status of 3 must not turn the launch into an error.
  testing::write_script(bin_.path / "wine",
                        "#!/bin/sh\nsleep 0.3\ntouch '" + ended.string() + "'\nexit 3\n");
  for (const char* name : {"Varnel.exe", "Varnel.msi"}) {
    // Without this the .msi round would pass on the file the .exe round left.
    fs::remove(ended);
    ASSERT_TRUE(launch(installer(name), LaunchWait::UntilExit)) << name;
    EXPECT_TRUE(fs::exists(ended)) << name;
  }
  testing::ScopedEnv path("PATH", files_.path.string());
  auto result = launch(installer("Varnel.exe"), LaunchWait::UntilExit);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message().starts_with("Wine is needed"));
}

// The page's command launches what a download wrote in the same process; hubctl, a process
// of its own, wrote nothing and so starts nothing.
TEST_F(LaunchTest, ThroughTheCommand) {
  CommandTable table;
  ASSERT_TRUE(register_hub_commands(table));
  WorkerPool workers{1};
  Dispatcher dispatcher{table, workers};
  auto window = std::make_shared<WindowContext>();
  window->label = "main";
  window->capability = main_window_capability();

  // The script prints one argument a line, so the space in this name also shows that the path
  // arrives as a single argument.
  auto path = installer("Varnel Setup.msi");
  // Without `wait` the command does not learn how the installer ends, so it answers null.
  auto started = testing::call(dispatcher, window, "launch_installer", {{"path", path.string()}});
  ASSERT_TRUE(started.ok) << started.error;
  EXPECT_EQ(started.value, nullptr);
  EXPECT_EQ(testing::wait_for_file(record("wine")), "msiexec\n/i\n" + z_drive(path) + "\n");
  auto waited = testing::call(dispatcher, window, "launch_installer",
                              {{"path", path.string()}, {"wait", true}});
  ASSERT_TRUE(waited.ok) << waited.error;

  // Clears the record of the launches above, so that nothing_started() at the end speaks for the
  // two hubctl runs.
  fs::remove(record("wine"));
  auto other_process = testing::run_hubctl("launch_installer", {{"path", path.string()}});
  EXPECT_EQ(other_process.exit_code, 1);
  EXPECT_EQ(other_process.err, "Installer was not verified by this Hub: " + path.string() + "\n");
  auto missing = testing::run_hubctl("launch_installer", Json::object());
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err,
            "invalid args `path` for command `launch_installer`: missing required key\n");
  EXPECT_TRUE(nothing_started());
}

}  // namespace
}  // namespace hub
