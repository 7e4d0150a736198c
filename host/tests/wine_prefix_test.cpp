/*
 * Checks which Wine prefix the Hub works in, how a choice is saved and forgotten, and who follows
 * it. Most tests run on a fixture that points HOME, XDG_CONFIG_HOME and WINEPREFIX into a
 * temporary folder, put files or links there, then ask for the prefix in use. The order under test
 * is the saved setting, then WINEPREFIX, then ~/.wine, with a notice whenever a source that is
 * present has to be passed over. Later tests take the same state through path mapping, an
 * installer start, hubctl and a real wineboot. State lives in files and environment variables, so
 * the scope of each environment guard decides what a call sees.
 */
#include "platform/linux/wine_prefix.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/json.h"
#include "crypto/sha256.h"
#include "hubctl_run.h"
#include "installer_fixture.h"
#include "platform/linux/prefix_setting.h"
#include "platform/linux/wine_boot.h"
#include "platform/linux/wine_install.h"
#include "platform/platform.h"
#include "products/launch.h"
#include "scoped_env.h"
#include "test_support.h"

namespace hub {
namespace {

namespace fs = std::filesystem;
using platform::linux_impl::accept_as_prefix;
using platform::linux_impl::prefix_in_use;
using platform::linux_impl::prefix_setting_file;
using platform::linux_impl::prefix_state;
using platform::linux_impl::PrefixSource;
using platform::linux_impl::PrefixState;
using platform::linux_impl::write_prefix_setting;

// What Wine leaves in a prefix it made, as far as the Hub looks.
void make_fake_prefix(const fs::path& folder) {
  testing::write_file(folder / "system.reg", "WINE REGISTRY Version 2\n");
  fs::create_directories(folder / "drive_c");
  fs::create_directories(folder / "dosdevices");
  // The link target is relative to dosdevices, so it resolves to this prefix's own drive_c
  // wherever the temporary folder lies.
  fs::create_directory_symlink("../drive_c", folder / "dosdevices" / "c:");
}

// A home, a settings folder and WINEPREFIX of the test's own.
class WinePrefixTest : public ::testing::Test {
 protected:
  // Asked anew on each call, not kept in a member, because the location depends on the environment
  // of the moment.
  fs::path setting() const { return prefix_setting_file(); }
  void write_setting(const std::string& text) { testing::write_file(setting(), text); }

  // Must stay the first member: the guards below build their values from its path, and members are
  // initialized in order of declaration. They are also destroyed in reverse, so the folder
  // outlives the variables that name it.
  testing::TempDir home_;
  testing::ScopedEnv home_env_{"HOME", home_.path.string()};
  testing::ScopedEnv config_{"XDG_CONFIG_HOME", (home_.path / "config").string()};
  // Starts each test without WINEPREFIX, so one set in the developer's own shell cannot change the
  // result.
  testing::ScopedEnv prefix_{"WINEPREFIX", std::nullopt};
};

TEST_F(WinePrefixTest, TheChosenPrefixWinsOverWineprefixWhichWinsOverTheDefault) {
  const fs::path chosen = home_.path / "chosen";
  const fs::path from_env = home_.path / "from-env";
  struct Case {
    const char* name;
    bool setting;
    std::optional<std::string> wineprefix;
    fs::path path;
    PrefixSource source;
  };
  // Each row drops a source to show which comes next. An empty WINEPREFIX counts as none: that row
  // expects ~/.wine and no notice, the same as the row where the variable is unset.
  const Case cases[] = {
      {"all three", true, from_env.string(), chosen, PrefixSource::Chosen},
      {"no setting", false, from_env.string(), from_env, PrefixSource::Environment},
      {"nothing", false, std::nullopt, home_.path / ".wine", PrefixSource::Default},
      {"empty WINEPREFIX", false, "", home_.path / ".wine", PrefixSource::Default},
      {"setting alone", true, std::nullopt, chosen, PrefixSource::Chosen},
  };
  for (const auto& c : cases) {
    // Clears the choice an earlier row saved; without it the "no setting" row would still find
    // "chosen". On the first row there is no file, which fs::remove reports as false and not as an
    // error.
    fs::remove(setting());
    if (c.setting) {
      ASSERT_TRUE(write_prefix_setting(setting(), chosen)) << c.name;
    }
    // Lives for one pass of the loop, so a row's value does not carry over into the next.
    testing::ScopedEnv wineprefix("WINEPREFIX", c.wineprefix);
    auto in_use = prefix_in_use();
    EXPECT_EQ(in_use.path, c.path) << c.name;
    EXPECT_EQ(in_use.source, c.source) << c.name;
    // A source that is merely absent is no reason for a notice; only one that is present but
    // unusable gives one.
    EXPECT_EQ(in_use.notice, "") << c.name;
  }
}

TEST_F(WinePrefixTest, BadSettingContentFallsBackToTheNextSourceAndSaysWhy) {
  testing::ScopedEnv wineprefix("WINEPREFIX", (home_.path / "from-env").string());
  struct Case {
    std::string content;
    std::string reason;
  };
  // The rows go from broken JSON through wrong types to unusable paths. The last three are about
  // size: 16 * 1024 pad characters plus the JSON around them pass the limit though the content is
  // valid, and 200000 brackets are refused for size before their nesting matters. The 16000
  // brackets stay under 16384 bytes, so they reach the parser, which has to reject such deep
  // nesting without exhausting the stack.
  const Case cases[] = {
      {"", "not a JSON object"},
      {"{\"winePrefix\": \"/a\"", "not a JSON object"},
      {"[\"/a\"]", "not a JSON object"},
      {"{\"prefix\": \"/a\"}", "names no folder"},
      {"{\"winePrefix\": 7}", "names no folder"},
      {"{\"winePrefix\": \"relative/folder\"}", "not absolute"},
      {"{\"winePrefix\": \"/a\\u0000b\"}", "not a valid name"},
      {"{\"winePrefix\": \"/\xff\"}", "not a JSON object"},
      {"{\"winePrefix\": \"/a\", \"pad\": \"" + std::string(16 * 1024, 'x') + "\"}",
       "larger than 16 KiB"},
      {std::string(200000, '['), "larger than 16 KiB"},
      {std::string(16000, '['), "not a JSON object"},
  };
  for (const auto& c : cases) {
    write_setting(c.content);
    auto in_use = prefix_in_use();
    EXPECT_EQ(in_use.source, PrefixSource::Environment) << c.content.substr(0, 40);
    EXPECT_EQ(in_use.path, home_.path / "from-env");
    EXPECT_NE(in_use.notice.find(c.reason), std::string::npos) << in_use.notice;
    // The ending names the source actually taken, so it has to agree with the Environment result
    // checked above.
    EXPECT_TRUE(in_use.notice.ends_with("The Hub uses WINEPREFIX instead.")) << in_use.notice;
  }
  // With no WINEPREFIX either, the default follows; a relative one is passed over too.
  write_setting("not json");
  testing::ScopedEnv relative("WINEPREFIX", "prefixes/mine");
  auto in_use = prefix_in_use();
  EXPECT_EQ(in_use.path, home_.path / ".wine");
  EXPECT_EQ(in_use.source, PrefixSource::Default);
  // Two sources failed here, so the one notice has to speak of WINEPREFIX too and not only of the
  // broken setting.
  EXPECT_NE(in_use.notice.find("WINEPREFIX was not used"), std::string::npos) << in_use.notice;
  EXPECT_TRUE(in_use.notice.ends_with("The Hub uses the default prefix instead."));
}

TEST_F(WinePrefixTest, TheSettingIsNeverReadOrWrittenThroughALink) {
  fs::create_directories(setting().parent_path());
  const fs::path elsewhere = home_.path / "elsewhere.json";
  // The content is a valid setting with an absolute path. Were the link followed, the source would
  // be Chosen, so the Default below can come only from refusing the link.
  testing::write_file(elsewhere, "{\"winePrefix\": \"/somewhere/else\"}");
  fs::create_symlink(elsewhere, setting());
  auto in_use = prefix_in_use();
  EXPECT_EQ(in_use.source, PrefixSource::Default);
  EXPECT_NE(in_use.notice.find("is a link"), std::string::npos) << in_use.notice;

  // Saving replaces the link itself; the file it pointed at stays as it was.
  ASSERT_TRUE(write_prefix_setting(setting(), home_.path / "chosen"));
  EXPECT_FALSE(fs::is_symlink(setting()));
  EXPECT_EQ(testing::read_file(elsewhere), "{\"winePrefix\": \"/somewhere/else\"}");
  EXPECT_EQ(prefix_in_use().path, home_.path / "chosen");
  // Nothing but the setting is left in the folder: the temporary file was renamed.
  EXPECT_EQ(std::distance(fs::directory_iterator(setting().parent_path()), {}), 1);

  // A settings folder that is a link is not written into.
  const fs::path other_config = home_.path / "other-config";
  fs::create_directories(other_config / "target");
  fs::create_directory_symlink(other_config / "target", other_config / "halvane-hub");
  testing::ScopedEnv config("XDG_CONFIG_HOME", other_config.string());
  // The path is worked out again after XDG_CONFIG_HOME changed, so its parent is now the linked
  // halvane-hub folder. Here the folder is the link and not the file, so replacing the file by a
  // rename would land in the link's target.
  auto refused = write_prefix_setting(prefix_setting_file(), home_.path / "chosen");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("is a link"), std::string::npos);
  // An empty target shows that no temporary file was written through the link either before the
  // refusal.
  EXPECT_TRUE(fs::is_empty(other_config / "target"));
}

TEST_F(WinePrefixTest, AFolderThatIsNoPrefixIsRefusedAndAnEmptyOneCanBecomeOne) {
  const fs::path ready = home_.path / "ready";
  make_fake_prefix(ready);
  EXPECT_EQ(prefix_state(ready), PrefixState::Ready);
  EXPECT_TRUE(accept_as_prefix(ready));

  fs::create_directories(home_.path / "empty");
  // A missing folder and an empty one are both Absent and not NotPrefix: nothing in them could be
  // lost, so Wine may make a prefix there.
  for (const auto& absent : {home_.path / "missing", home_.path / "empty"}) {
    EXPECT_EQ(prefix_state(absent), PrefixState::Absent) << absent;
    EXPECT_TRUE(accept_as_prefix(absent)) << absent;
  }

  testing::write_file(home_.path / "music" / "song.wav", "RIFF");
  testing::write_file(home_.path / "half" / "system.reg", "WINE REGISTRY Version 2\n");
  testing::write_file(home_.path / "a-file", "text");
  struct Case {
    fs::path folder;
    std::string text;
  };
  // The message lists just the parts that are missing: "half" has a system.reg, so only drive_c is
  // named. A plain file gets a text of its own, since looking for parts inside it makes no sense.
  const Case cases[] = {
      {home_.path / "music", " is not a Wine prefix: it has no system.reg and no drive_c."},
      {home_.path / "half", " is not a Wine prefix: it has no drive_c."},
      {home_.path / "a-file", " is not a folder, so it cannot be a Wine prefix."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(prefix_state(c.folder), PrefixState::NotPrefix) << c.folder;
    auto refused = accept_as_prefix(c.folder);
    ASSERT_FALSE(refused) << c.folder;
    EXPECT_TRUE(refused.error().message().starts_with(c.folder.string() + c.text))
        << refused.error().message();
  }
}

TEST(WineInstallCommand, ComesFromTheDistributionsIdThenItsRelatives) {
  struct Case {
    const char* os_release;
    std::optional<std::string> command;
  };
  // ID is tried first, then the ID_LIKE words: linuxmint is unknown itself and gets apt through
  // "ubuntu debian". Values may be bare or in either kind of quotes, and case is ignored, as
  // "Fedora" shows. Matching is on whole names, so "opensusefake" gives nothing though it begins
  // like openSUSE, and VERSION_ID or MY_ID must not be taken for ID.
  const Case cases[] = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n", "sudo apt install wine"},
      {"NAME=\"Ubuntu\"\nID=ubuntu\nID_LIKE=debian\n", "sudo apt install wine"},
      {"ID=linuxmint\nID_LIKE=\"ubuntu debian\"\n", "sudo apt install wine"},
      {"ID=fedora\nVERSION_ID=40\n", "sudo dnf install wine"},
      {"ID=arch\n", "sudo pacman -S wine"},
      {"ID=manjaro\nID_LIKE=arch\n", "sudo pacman -S wine"},
      {"ID=\"opensuse-tumbleweed\"\nID_LIKE=\"opensuse suse\"\n", "sudo zypper install wine"},
      {"ID='opensuse-leap'\n", "sudo zypper install wine"},
      {"ID=Fedora\n", "sudo dnf install wine"},
      {"ID=gentoo\n", std::nullopt},
      {"ID=opensusefake\n", std::nullopt},
      {"VERSION_ID=debian\nMY_ID=debian\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::linux_impl::wine_install_command(c.os_release), c.command) << c.os_release;
  }

  testing::TempDir dir;
  testing::write_file(dir.path / "os-release", "ID=fedora\n");
  EXPECT_EQ(platform::linux_impl::wine_needed_text(dir.path / "os-release"),
            "Wine is needed to install Windows plug-ins on Linux. Install it with: sudo dnf "
            "install wine");
  // An os-release that cannot be read is no error: the text falls back to general advice without a
  // command.
  EXPECT_EQ(platform::linux_impl::wine_needed_text(dir.path / "missing"),
            "Wine is needed to install Windows plug-ins on Linux. Install Wine with your "
            "distribution's package manager, then try again.");
}

// The drive mapping and the installers started through Wine both follow the chosen prefix,
// though WINEPREFIX names another.
TEST_F(WinePrefixTest, EveryUserOfThePrefixTakesTheChosenOne) {
  const fs::path chosen = home_.path / "chosen";
  make_fake_prefix(chosen);
  testing::ScopedEnv wineprefix("WINEPREFIX", (home_.path / "from-env").string());
  ASSERT_TRUE(write_prefix_setting(setting(), chosen));

  // The mapped path goes through the dosdevices link and is not resolved to drive_c; the
  // comparison is of path text, so a resolved path would fail here.
  EXPECT_EQ(platform::windows_path_to_native("C:\\Program Files\\VST3"),
            chosen / "dosdevices" / "c:" / "Program Files" / "VST3");

  testing::TempDir bin;
  const fs::path record = home_.path / "wine-prefix.txt";
  testing::write_script(bin.path / "wine", "#!/bin/sh\nprintf '%s' \"$WINEPREFIX\" > '" +
                                               record.string() + ".tmp'\nmv '" + record.string() +
                                               ".tmp' '" + record.string() + "'\n");
  testing::ScopedEnv path("PATH", bin.path.string() + ":/usr/bin:/bin");
  auto installer =
      testing::write_verified_installer(home_.path / "Downloads" / "Varnel.exe", "installer");
  // UntilExit makes the call last until the started program is done; the record is read right
  // after it, with no wait of its own.
  ASSERT_TRUE(launch_installer(installer.string(), make_sha256, LaunchWait::UntilExit));
  EXPECT_EQ(testing::read_file(record), chosen.string());
}

// Through hubctl, the command runner the page's commands share: the folder the test setting
// answers in the dialog's place.
TEST_F(WinePrefixTest, ChoosingSavesAPrefixAndRefusesAnythingElse) {
  const fs::path chosen = home_.path / "chosen";
  make_fake_prefix(chosen);
  {
    // The block ends this guard before the next folder is set, and the last call of the test runs
    // with no folder to choose at all.
    testing::ScopedEnv folder("HALVANE_HUB_TEST_CHOOSE_FOLDER", chosen.string());
    auto result = testing::run_hubctl("choose_wine_prefix", Json::object());
    ASSERT_EQ(result.exit_code, 0) << result.err;
    auto record = Json::parse(result.out);
    EXPECT_EQ(record["path"], chosen.string());
    EXPECT_EQ(record["source"], "chosen");
    EXPECT_EQ(record["state"], "ready");
    // Having nothing to report is null in hubctl's answer, while the C++ result holds an empty
    // string for the same state.
    EXPECT_TRUE(record["notice"].is_null());
  }
  testing::write_file(home_.path / "music" / "song.wav", "RIFF");
  {
    testing::ScopedEnv folder("HALVANE_HUB_TEST_CHOOSE_FOLDER", (home_.path / "music").string());
    auto result = testing::run_hubctl("choose_wine_prefix", Json::object());
    EXPECT_NE(result.exit_code, 0);
    EXPECT_NE(result.err.find("is not a Wine prefix: it has no system.reg and no drive_c"),
              std::string::npos)
        << result.err;
  }
  // The refused folder left the saved one in place.
  auto result = testing::run_hubctl("wine_prefix", Json::object());
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(Json::parse(result.out)["path"], chosen.string());
}

// "Use default" forgets the choice: WINEPREFIX serves again, then ~/.wine; a second call, with
// no choice left, answers the same.
TEST_F(WinePrefixTest, UsingTheDefaultForgetsTheChosenFolder) {
  const fs::path chosen = home_.path / "chosen";
  // The folder itself is never created: saving a setting does not check for a prefix, which is the
  // separate job of accept_as_prefix.
  ASSERT_TRUE(write_prefix_setting(setting(), chosen));
  {
    testing::ScopedEnv prefix("WINEPREFIX", (home_.path / "from-env").string());
    auto result = testing::run_hubctl("use_default_wine_prefix", Json::object());
    ASSERT_EQ(result.exit_code, 0) << result.err;
    auto record = Json::parse(result.out);
    EXPECT_EQ(record["source"], "environment");
    EXPECT_EQ(record["path"], (home_.path / "from-env").string());
    EXPECT_FALSE(fs::exists(setting()));
  }
  // The guard in the block above has ended, so WINEPREFIX is unset again as the fixture left it;
  // that is why this answer is "default" and not "environment".
  auto again = testing::run_hubctl("use_default_wine_prefix", Json::object());
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(Json::parse(again.out)["source"], "default");
  EXPECT_EQ(Json::parse(again.out)["path"], (home_.path / ".wine").string());
}

// Real wineboot, stopped once it has run a second: the folder it was making goes again, and no
// Wine process of that prefix is left.
TEST_F(WinePrefixTest, MakingAPrefixCanBeCancelledAndLeavesNothingBehind) {
  const fs::path folder = home_.path / "new-prefix";
  int heard = 0;
  // The two callbacks work together: the first stores the seconds reported, the second asks to
  // cancel once that reaches 1. As heard starts at 0, the boot is not cancelled before its first
  // report of a full second.
  auto outcome = platform::linux_impl::make_prefix(
      folder, [&](int seconds) { heard = seconds; }, [&] { return heard >= 1; });
  ASSERT_TRUE(outcome) << outcome.error().message();
  // Cancelling is an outcome and not an error, so the result holds a value even though no prefix
  // was made.
  EXPECT_EQ(*outcome, platform::linux_impl::BootOutcome::Cancelled);
  EXPECT_FALSE(fs::exists(folder));
  for (const auto& process : fs::directory_iterator("/proc")) {
    std::string environ = testing::read_file(process.path() / "environ");
    // Entries in a process's environ end with a NUL. Searching with it included matches this
    // folder exactly, so a process whose prefix is ".../new-prefix-2" would not count.
    EXPECT_EQ(environ.find("WINEPREFIX=" + folder.string() + '\0'), std::string::npos)
        << process.path();
  }
  // A folder that is no prefix is refused before anything starts.
  testing::write_file(home_.path / "music" / "song.wav", "RIFF");
  // The cancel callback always answers false here, so the failure can come only from the refusal
  // of the folder.
  auto refused = platform::linux_impl::make_prefix(
      home_.path / "music", [](int) {}, [] { return false; });
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("is not a Wine prefix"), std::string::npos);
}

}  // namespace
}  // namespace hub
