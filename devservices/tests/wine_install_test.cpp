#include <gtest/gtest.h>

#include "devservices_process.h"
#include "files.h"

namespace devservices::testing {
namespace {

TEST(ProductInstaller, InstallsItsBundleUnderWine) {
  if (!program_on_path("wine") || !program_on_path("wineboot") || !program_on_path("wineserver")) {
    GTEST_SKIP() << "Wine is not installed (apt-get install wine wine64): the installer was "
                    "built but not run";
  }
  const auto& services = DevServices::shared();
  // The installer as the Hub gets it: downloaded from the release address over HTTPS.
  auto answer = services.https()->Get("/downloads/varnel/Varnel_v1.0.13_setup.exe");
  ASSERT_TRUE(answer && answer->status == 200);
  const auto dir = make_temp_dir("devservices-wine");
  const auto installer = dir / "Varnel_v1.0.13_setup.exe";
  ASSERT_TRUE(write_file(installer, answer->body));

  const std::map<std::string, std::string> wine_env{
      {"WINEPREFIX", (dir / "prefix").string()},
      {"WINEDEBUG", "-all"},
      // No Mono or Gecko prompts in a fresh prefix; the installer needs neither.
      {"WINEDLLOVERRIDES", "mscoree,mshtml="},
      {"DISPLAY", ""}};
  const auto boot = run_command({"wineboot", "--init"}, wine_env);
  ASSERT_EQ(boot.exit_code, 0) << boot.output;
  run_command({"wineserver", "-w"}, wine_env);
  // Silent by itself: the Hub starts installers without arguments.
  const auto install = run_command({"wine", installer.string()}, wine_env);
  run_command({"wineserver", "-w"}, wine_env);
  EXPECT_EQ(install.exit_code, 0) << install.output;

  const auto module_info = dir / "prefix" / "drive_c" / "Program Files" / "Common Files" / "VST3" /
                           "Varnel.vst3" / "Contents" / "Resources" / "moduleinfo.json";
  const auto written = read_file(module_info);
  EXPECT_TRUE(written) << module_info;
  EXPECT_EQ(written.value_or(""), R"({"Version": "1.0.13"})");
  run_command({"wineserver", "-k"}, wine_env);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace devservices::testing
