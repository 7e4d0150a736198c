// Waiting for an installer through real Wine, which ends with only the low eight bits of a
// Windows exit code: the installer's whole code must still arrive.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "bridge/dispatcher.h"
#include "bundle_fixture.h"
#include "commands/capability.h"
#include "commands/register.h"
#include "crypto/sha256.h"
#include "hubctl_run.h"
#include "installer_fixture.h"
#include "products/launch.h"
#include "scoped_env.h"
#include "test_support.h"

namespace hub {
namespace {

namespace fs = std::filesystem;

class LaunchUnderWineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix_ = new testing::TempDir();
    ::setenv("WINEPREFIX", prefix_->path.c_str(), 1);
    ::setenv("WINEDEBUG", "-all", 1);
    ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    // One server for the suite, so each start takes a fraction of a second.
    prefix_ready_ = std::system("wineserver -p && wineboot --init >/dev/null 2>&1") == 0;
  }
  // A failed set-up fails each test: GoogleTest would only skip them.
  void SetUp() override { ASSERT_TRUE(prefix_ready_) << "no Wine prefix could be made"; }
  static void TearDownTestSuite() {
    [[maybe_unused]] int stopped = std::system("wineserver -k >/dev/null 2>&1");
    delete prefix_;
    for (const char* name : {"WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES"}) ::unsetenv(name);
  }

  // A copy of the exit-code program in a folder whose name cmd would misread if it were
  // written into a batch file as it is.
  fs::path installer(const std::string& name) {
    auto folder = files_.path / "Downloads 100% & more! Zo\xC3\xAB";
    return testing::write_verified_installer(folder / name, testing::read_file(EXIT_CODE_PROGRAM));
  }

  static testing::TempDir* prefix_;
  static bool prefix_ready_;
  testing::TempDir files_;
};

testing::TempDir* LaunchUnderWineTest::prefix_ = nullptr;
bool LaunchUnderWineTest::prefix_ready_ = false;

TEST_F(LaunchUnderWineTest, WaitingAnswersTheInstallersWholeExitCode) {
  auto path = installer("Varnel Setup.exe");
  for (std::uint32_t code : {0u, 1602u, 1603u, 1641u, 3010u, 0xC0000005u}) {
    testing::ScopedEnv chosen("HUB_TEST_EXIT_CODE", std::to_string(code));
    auto ended = launch_installer(path.string(), make_sha256, LaunchWait::UntilExit);
    ASSERT_TRUE(ended) << ended.error().message();
    EXPECT_EQ(*ended, code);
  }
}

TEST_F(LaunchUnderWineTest, APackageAnswersWindowsInstallersCode) {
  // Windows Installer refuses a package that is none; its codes for that are above 255.
  auto package = files_.path / "Broken Package.msi";
  testing::write_verified_installer(package, "not a package");
  auto ended = launch_installer(package.string(), make_sha256, LaunchWait::UntilExit);
  ASSERT_TRUE(ended) << ended.error().message();
  ASSERT_TRUE(ended->has_value());
  EXPECT_GT(**ended, 255u);
}

TEST_F(LaunchUnderWineTest, TheCommandAnswersTheCodeAsANumber) {
  auto path = installer("Brevik Setup.exe");
  testing::ScopedEnv chosen("HUB_TEST_EXIT_CODE", "3010");
  CommandTable table;
  ASSERT_TRUE(register_hub_commands(table));
  WorkerPool workers{1};
  Dispatcher dispatcher{table, workers};
  auto window = std::make_shared<WindowContext>();
  window->label = "main";
  window->capability = main_window_capability();
  auto waited = testing::call(dispatcher, window, "launch_installer",
                              {{"path", path.string()}, {"wait", true}});
  ASSERT_TRUE(waited.ok) << waited.error;
  EXPECT_EQ(waited.value, 3010);
}

// hubctl bundle install ends with the installer's code when it fails.
TEST_F(LaunchUnderWineTest, ABundleInstallEndsWithTheInstallersCode) {
  testing::ScopedEnv home("HOME", files_.path.string());
  testing::ScopedEnv config("XDG_CONFIG_HOME", (files_.path / ".config").string());
  testing::ScopedEnv chosen("HUB_TEST_EXIT_CODE", "1603");
  auto bundle = files_.path / "stick";
  testing::write_bundle(bundle, {{.product_id = "varnel",
                                  .version = "1.0.13",
                                  .file = "Varnel_setup.exe",
                                  .bytes = testing::read_file(EXIT_CODE_PROGRAM)}});
  auto installed = testing::run_hubctl_words({"bundle", "install", bundle.string()});
  EXPECT_EQ(installed.exit_code, 1603 & 0xFF) << installed.err;
  EXPECT_EQ(Json::parse(installed.out)["exitCode"], 1603);
}

}  // namespace
}  // namespace hub
