// hubctl bundle verify and install, as IT runs them: one JSON line per release, and the exit
// status says whether everything went. Installers start through a recording `wine` that ends
// each with the code the test chose; launch_wine_test.cpp runs one through real Wine.
#include <gtest/gtest.h>

#include <sstream>

#include "bundle_fixture.h"
#include "file_holder.h"
#include "hubctl_run.h"

namespace hub {
namespace {

namespace fs = std::filesystem;
using testing::kQuillo;
using testing::kVarnel;

// Holds one object for each line hubctl printed, in print order, so comparing the whole list also
// catches a line too many.
std::vector<Json> lines(const std::string& out) {
  std::vector<Json> parsed;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) parsed.push_back(Json::parse(line));
  return parsed;
}

// Each test runs hubctl as a child process that inherits this environment, so a variable a test
// sets also reaches the fake `wine` that hubctl starts.
class HubctlBundleTest : public ::testing::Test {
 protected:
  // The script appends, so several installers in one run leave their lines in start order.
  // HUB_TEST_NO_EXIT_CODE makes it leave before a code is written; otherwise the code is 0, except
  // that a command naming Quillo takes HUB_TEST_QUILLO_CODE. The file for the code is named by a
  // Windows path, and sed turns `Z:\tmp\code` into `/tmp/code` so that the shell can write it.
  void SetUp() override {
    // Writes the Windows command line it was asked to run, then the code it ends with where
    // the Hub's wait script reads it back.
    testing::write_script(
        bin_.path / "wine",
        "#!/bin/sh\n"
        "printf '%s\\n' \"$HALVANE_HUB_COMMAND\" >> '" +
            started().string() +
            "'\n"
            "[ -n \"$HUB_TEST_NO_EXIT_CODE\" ] && exit 0\n"
            "code=0\n"
            "case \"$HALVANE_HUB_COMMAND\" in *Quillo*) code=${HUB_TEST_QUILLO_CODE:-0};; esac\n"
            "printf '%s\\n' \"$code\" > \"$(printf '%s' \"$HALVANE_HUB_EXIT_CODE_FILE\" | "
            "sed -e 's/^Z://' -e 's/\\\\/\\//g')\"\n");
  }
  // Exists only once the fake `wine` has run, so tests take its absence to mean that nothing was
  // started.
  fs::path started() const { return home_.path / "started.txt"; }
  // The installers that ran, by file name, in order.
  std::vector<std::string> ran() const {
    std::vector<std::string> names;
    std::istringstream in(testing::read_file(started()));
    for (std::string line; std::getline(in, line);) {
      // Cuts `Z:\...\Hub\Varnel_1.0.13.exe` down to the file name. Without a backslash
      // find_last_of gives npos, which plus 1 wraps to 0 and keeps the whole line.
      names.push_back(line.substr(line.find_last_of('\\') + 1));
    }
    return names;
  }
  fs::path downloads() const { return home_.path / "Downloads" / "Halvane" / "Hub"; }
  testing::HubctlResult install(std::vector<std::string> options = {}) {
    std::vector<std::string> words = {"bundle", "install", bundle_.string()};
    words.insert(words.end(), options.begin(), options.end());
    return testing::run_hubctl_words(words);
  }

  // These come first because the variables and bundle_ below build their values from them, and
  // members are made in declaration order.
  testing::TempDir home_, bin_;
  testing::ScopedEnv home_env_{"HOME", home_.path.string()};
  testing::ScopedEnv config_env_{"XDG_CONFIG_HOME", (home_.path / ".config").string()};
  // The fake `wine` shadows a real one, while /usr/bin and /bin stay for the sed its script calls.
  testing::ScopedEnv path_{"PATH", bin_.path.string() + ":/usr/bin:/bin"};
  testing::ScopedEnv prefix_{"WINEPREFIX", (home_.path / "no-prefix").string()};
  testing::ScopedEnv hosts_{"HALVANE_HUB_PLUGIN_HOSTS", std::nullopt};
  fs::path bundle_ = home_.path / "stick";
};

// Every line carries the signed manifest's date, not the index's.
const std::string kManifestDate = testing::manifest_of({})["generatedAt"];

Json line(const std::string& product, const std::string& version, const Json& rest) {
  Json out = {{"productId", product}, {"version", version}, {"manifestGeneratedAt", kManifestDate}};
  out.update(rest);
  return out;
}

TEST_F(HubctlBundleTest, VerifyPrintsEachReleaseAndFailsWhenAnyFails) {
  testing::write_bundle(bundle_, {kVarnel, kQuillo});
  auto good = testing::run_hubctl_words({"bundle", "verify", bundle_.string()});
  EXPECT_EQ(good.exit_code, 0) << good.err;
  EXPECT_EQ(lines(good.out), (std::vector<Json>{line("varnel", "1.0.13", {{"ok", true}}),
                                                line("quillo", "2.1.0", {{"ok", true}})}));

  // Both installers are spoilt, in different ways, before one run: verify has to go on after the
  // first failure and report the second release too.
  testing::write_file(bundle_ / "installers" / kVarnel.file, "varnel installer 1.0.1X");
  fs::remove(bundle_ / "installers" / kQuillo.file);
  auto bad = testing::run_hubctl_words({"bundle", "verify", bundle_.string()});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(lines(bad.out),
            (std::vector<Json>{
                line("varnel", "1.0.13",
                     {{"ok", false},
                      {"error", "Checksum mismatch for varnel 1.0.13. Expected " +
                                    testing::hex_sha256(kVarnel.bytes) + ", got " +
                                    testing::hex_sha256("varnel installer 1.0.1X")}}),
                line("quillo", "2.1.0",
                     {{"ok", false},
                      {"error", "installers/Quillo_2.1.0.exe is missing from the bundle"}})}));

  // A format the Hub does not know stops verify before the first release, so standard output stays
  // empty and the reason goes to standard error.
  testing::write_file(bundle_ / "halvane-bundle.json", R"({"format":2})");
  auto newer = testing::run_hubctl_words({"bundle", "verify", bundle_.string()});
  EXPECT_EQ(newer.exit_code, 1);
  EXPECT_EQ(newer.out, "");
  EXPECT_EQ(newer.err,
            "This bundle was made by a newer Halvane Hub. Update the Hub to install from it.\n");
  EXPECT_FALSE(fs::exists(downloads()));
}

TEST_F(HubctlBundleTest, InstallRunsTheCopiesInTheIndexOrderAndStopsAtTheFirstFailure) {
  testing::write_bundle(bundle_, {kVarnel, kQuillo});
  // 3010 is Windows Installer's code for success with a restart needed. The line keeps the code,
  // but the release counts as ok and hubctl itself exits with 0.
  testing::ScopedEnv restart("HUB_TEST_QUILLO_CODE", "3010");
  auto all = install();
  EXPECT_EQ(all.exit_code, 0) << all.err;
  EXPECT_EQ(lines(all.out),
            (std::vector<Json>{line("varnel", "1.0.13", {{"exitCode", 0}, {"ok", true}}),
                               line("quillo", "2.1.0", {{"exitCode", 3010}, {"ok", true}})}));
  // What ran is the copy in the download folder, not the file on the stick.
  EXPECT_EQ(ran(), (std::vector<std::string>{kVarnel.file, kQuillo.file}));
  EXPECT_NE(testing::read_file(started()).find("Downloads\\Halvane\\Hub\\"), std::string::npos);
  EXPECT_EQ(testing::read_file(downloads() / kQuillo.file), kQuillo.bytes);

  // The script appends to the record, so the first run's lines have to go before the next run is
  // read.
  fs::remove(started());
  fs::remove_all(bundle_);
  // Quillo now comes first, so its failure has to keep Varnel from running; in the old order
  // Varnel would have run before it.
  testing::write_bundle(bundle_, {kQuillo, kVarnel});
  testing::ScopedEnv failing("HUB_TEST_QUILLO_CODE", "1603");
  auto failed = install();
  // An exit status holds eight bits: 1603 is 0x643, so 0x43, or 67, arrives. The JSON line still
  // carries the whole number.
  EXPECT_EQ(failed.exit_code, 1603 & 0xFF);
  EXPECT_EQ(
      lines(failed.out),
      (std::vector<Json>{line("quillo", "2.1.0",
                              {{"exitCode", 1603},
                               {"ok", false},
                               {"error", "The installer of Quillo 2.1.0 ended with code 1603"}})}));
  EXPECT_EQ(ran(), std::vector<std::string>{kQuillo.file});

  fs::remove(started());
  // Quillo is still set to end with 1603, so exit status 0 shows that the choice passed it over.
  auto chosen = install({"--product", "varnel"});
  EXPECT_EQ(chosen.exit_code, 0) << chosen.err;
  EXPECT_EQ(ran(), std::vector<std::string>{kVarnel.file});
  auto unknown = install({"--product", "varnel", "--product", "brevik"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.err, "brevik is not in this bundle\n");
  EXPECT_EQ(install({"--product"}).exit_code, 2);
}

TEST_F(HubctlBundleTest, InstallLaunchesNothingThatFailsItsCheck) {
  testing::write_bundle(bundle_, {kVarnel, kQuillo});
  testing::write_file(bundle_ / "installers" / kVarnel.file, "varnel installer 1.0.1X");
  auto tampered = install();
  EXPECT_EQ(tampered.exit_code, 1);
  // A single line means the run stopped at Varnel: Quillo, whose file is intact, is not even
  // reported.
  ASSERT_EQ(lines(tampered.out).size(), 1u);
  EXPECT_TRUE(lines(tampered.out)[0]["error"].get<std::string>().starts_with(
      "Checksum mismatch for varnel 1.0.13."));

  fs::remove_all(bundle_);
  testing::write_bundle(bundle_, {kVarnel});
  auto manifest = Json::parse(testing::read_file(bundle_ / "release-manifest.json"));
  // The version is edited without signing again, so the manifest as a whole fails its signature
  // check, before a release is copied or started.
  manifest["releases"][0]["version"] = "1.0.14";
  testing::write_file(bundle_ / "release-manifest.json", manifest.dump());
  auto forged = install();
  EXPECT_EQ(forged.exit_code, 1);
  EXPECT_EQ(forged.err, "release manifest signature verification failed\n");
  // Speaks for both installs above, since the record is not cleared between them.
  EXPECT_FALSE(fs::exists(started()));
  EXPECT_FALSE(fs::exists(downloads()));
}

TEST_F(HubctlBundleTest, InstallWaitsForNoPluginHostUnlessTold) {
  testing::write_bundle(bundle_, {kVarnel});
  // This test's own process stands for a DAW that the setting names.
  testing::ScopedEnv hosts("HALVANE_HUB_PLUGIN_HOSTS", "hub_tests=Test Studio");
  // The setting pairs a process name with the name to show: hub_tests is looked for, and Test
  // Studio appears in the message. This process waits for hubctl, so it is sure to be running
  // during the check.
  auto refused = install();
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(
      lines(refused.out),
      (std::vector<Json>{line(
          "varnel", "1.0.13",
          {{"ok", false},
           {"error", "Close Test Studio before installing Varnel: it may have Varnel loaded"}})}));
  EXPECT_FALSE(fs::exists(started()));

  auto anyway = install({"--ignore-running-hosts"});
  EXPECT_EQ(anyway.exit_code, 0) << anyway.err;
  EXPECT_EQ(ran(), std::vector<std::string>{kVarnel.file});
}

// The fake `wine` ends with status 0 but writes no code. That status alone must not count as
// success: exitCode is null, hubctl exits with 1, and Quillo is not started.
TEST_F(HubctlBundleTest, AnInstallerWhoseEndCannotBeWatchedIsAFailure) {
  testing::write_bundle(bundle_, {kVarnel, kQuillo});
  testing::ScopedEnv no_code("HUB_TEST_NO_EXIT_CODE", "1");
  auto unknown = install();
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(
      lines(unknown.out),
      (std::vector<Json>{
          line("varnel", "1.0.13",
               {{"exitCode", nullptr},
                {"ok", false},
                {"error",
                 "The installer of Varnel 1.0.13 was started but its outcome cannot be known"}})}));
  EXPECT_EQ(ran(), std::vector<std::string>{kVarnel.file});
}

// A Wine prefix where Varnel's bundle is installed at a version of the test's choosing, and a
// bundle whose manifest says where each product installs.
class HubctlDowngradeTest : public HubctlBundleTest {
 protected:
  // The base set-up writes the fake `wine`, so it has to run too. Wine finds drive C: through the
  // dosdevices link, which stays valid when a test removes drive_c and makes it again.
  void SetUp() override {
    HubctlBundleTest::SetUp();
    fs::create_directories(prefix_dir_ / "dosdevices");
    fs::create_directories(prefix_dir_ / "drive_c");
    fs::create_directory_symlink("../drive_c", prefix_dir_ / "dosdevices" / "c:");
  }
  // Has to agree with the bundleName that write() puts in the manifest, or the installed version
  // would not be found.
  fs::path installed_bundle() const {
    return prefix_dir_ / "drive_c" / "Program Files" / "Common Files" / "VST3" / "Varnel.vst3";
  }
  // Nothing: installed, but without a version to read.
  void install_varnel(std::optional<std::string> version) {
    fs::create_directories(installed_bundle() / "Contents" / "x86_64-win");
    testing::write_file(installed_bundle() / "Contents" / "x86_64-win" / "Varnel.vst3", "module");
    if (version) {
      testing::write_file(installed_bundle() / "Contents" / "Resources" / "moduleinfo.json",
                          Json{{"Name", "Varnel"}, {"Version", *version}}.dump());
    }
  }
  void write(const std::vector<testing::BundledRelease>& releases) {
    fs::remove_all(bundle_);
    testing::write_bundle(bundle_, releases);
    // This manifest replaces the one write_bundle wrote. It is signed only after the install
    // targets are added, because an earlier signature would no longer match.
    auto manifest = testing::manifest_of(releases);
    for (auto& product : manifest["products"]) {
      std::string id = product["id"];
      // Capitalises the first letter, so varnel gives Varnel.vst3. The sum works only for an id
      // that starts with a lowercase ASCII letter.
      std::string bundle_name =
          std::string(1, static_cast<char>(id[0] - 'a' + 'A')) + id.substr(1) + ".vst3";
      product["installTargets"] = {
          {{"platform", "windows-x64"}, {"bundleName", bundle_name}, {"formats", {"VST3"}}}};
    }
    testing::write_file(bundle_ / "release-manifest.json", testing::signed_manifest_text(manifest));
  }
  fs::path prefix_dir_ = home_.path / "prefix";
  // Made after the base's prefix_, which sets the same variable, so this value is the one in force
  // while a test runs.
  testing::ScopedEnv wine_prefix_{"WINEPREFIX", prefix_dir_.string()};
};

testing::BundledRelease varnel_at(const std::string& version) {
  return {.product_id = "varnel",
          .version = version,
          .file = "Varnel_" + version + ".exe",
          .bytes = "varnel installer " + version,
          .url = "https://downloads.example/v/Varnel_" + version + ".exe"};
}

TEST_F(HubctlDowngradeTest, AnOlderOrSecondReleaseIsRefusedBeforeAnythingRuns) {
  const std::string told = "; pass --allow-downgrade to install it anyway";
  struct Case {
    std::string name;
    // In the cases, std::optional<std::string>() fills the outer optional with an empty inner one:
    // installed, version unreadable. A bare std::nullopt leaves the outer one empty.
    std::optional<std::optional<std::string>> installed;  // none: not installed at all
    std::vector<testing::BundledRelease> releases;
    std::vector<std::string> options;
    std::vector<Json> refused;  // none: every release runs
  };
  // Version parts compare as numbers: 1.0.13 is newer than 1.0.3 because 13 is above 3, though as
  // text "13" sorts before "3". In the first case Quillo has nothing against it, yet must not run
  // either. A second release of one product is refused whether older or newer than the first.
  const Case cases[] = {
      {"older than installed",
       std::optional<std::string>("1.0.13"),
       {varnel_at("1.0.3"), kQuillo},
       {},
       {line(
           "varnel", "1.0.3",
           {{"ok", false}, {"error", "Varnel 1.0.3 is older than the installed 1.0.13" + told}})}},
      {"newer by number, not by letters",
       std::optional<std::string>("1.0.3"),
       {varnel_at("1.0.13")},
       {},
       {}},
      {"the same again", std::optional<std::string>("1.0.13"), {varnel_at("1.0.13")}, {}, {}},
      {"an unreadable installed version",
       std::optional<std::string>(),
       {varnel_at("1.0.3")},
       {},
       {}},
      {"a second release in the run",
       std::nullopt,
       {varnel_at("1.0.13"), varnel_at("1.0.3")},
       {},
       {line("varnel", "1.0.3",
             {{"ok", false},
              {"error",
               "Varnel 1.0.3 is a second release of Varnel in this run, after 1.0.13" + told}})}},
      {"a newer second release",
       std::nullopt,
       {varnel_at("1.0.3"), varnel_at("1.0.13")},
       {},
       {line("varnel", "1.0.13",
             {{"ok", false},
              {"error",
               "Varnel 1.0.13 is a second release of Varnel in this run, after 1.0.3" + told}})}},
      {"older, when told",
       std::optional<std::string>("1.0.13"),
       {varnel_at("1.0.3")},
       {"--allow-downgrade"},
       {}},
      {"both, when told",
       std::optional<std::string>("2.0"),
       {varnel_at("1.0.13"), varnel_at("1.0.3")},
       {"--allow-downgrade"},
       {}},
  };
  for (const auto& c : cases) {
    // Each case starts with an empty drive C: and no record, or an installed version or a started
    // program of an earlier case would show up in it.
    fs::remove_all(prefix_dir_ / "drive_c");
    fs::create_directories(prefix_dir_ / "drive_c");
    fs::remove(started());
    if (c.installed) install_varnel(*c.installed);
    write(c.releases);
    auto result = install(c.options);
    if (!c.refused.empty()) {
      EXPECT_EQ(result.exit_code, 1) << c.name;
      EXPECT_EQ(lines(result.out), c.refused) << c.name;
      // A refusal covers the whole run: the release listed before the refused one, as in the
      // second-release cases, has not started either.
      EXPECT_FALSE(fs::exists(started())) << c.name;
      continue;
    }
    EXPECT_EQ(result.exit_code, 0) << c.name << ": " << result.out << result.err;
    std::vector<std::string> expected;
    for (const auto& release : c.releases) expected.push_back(release.file);
    EXPECT_EQ(ran(), expected) << c.name;
  }
}

TEST_F(HubctlDowngradeTest, AProgramThatHasTheProductLoadedStopsItRightBeforeTheStart) {
  // An older version is installed, so the downgrade check lets 1.0.13 through and only the loaded
  // file can stop it.
  install_varnel("1.0.3");
  write({varnel_at("1.0.13")});
  // The holder's first argument is a Windows path, and the message is expected to show its last
  // part without `.exe`. No setting names this program; what ties it to Varnel is the installed
  // module it has mapped.
  testing::FileHolder renamed(R"(C:\Studio\Renamed Studio.exe)",
                              installed_bundle() / "Contents" / "x86_64-win" / "Varnel.vst3");
  ASSERT_TRUE(renamed.ready());
  auto refused = install();
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(lines(refused.out),
            (std::vector<Json>{line(
                "varnel", "1.0.13",
                {{"ok", false},
                 {"error",
                  "Close Renamed Studio before installing Varnel: it may have Varnel loaded"}})}));
  EXPECT_FALSE(fs::exists(started()));
  // The check came after the copy, just before the start.
  EXPECT_TRUE(fs::exists(downloads() / "Varnel_1.0.13.exe"));
}

}  // namespace
}  // namespace hub
