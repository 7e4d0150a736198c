// The plug-in bridge to the DAW: finding yabridgectl, reading its output, and the page's and
// hubctl's commands against the stand-in in host/tests/fixtures/yabridgectl.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "bridge/dispatcher.h"
#include "bridge/worker_pool.h"
#include "commands/capability.h"
#include "daw_bridge/daw_bridge_commands.h"
#include "daw_bridge/tool.h"
#include "daw_bridge/tool_output.h"
#include "hubctl_run.h"
#include "scoped_env.h"
#include "test_support.h"

namespace hub::daw_bridge {
namespace {

namespace fs = std::filesystem;
using hub::testing::read_file;
using hub::testing::ScopedEnv;
using hub::testing::TempDir;
using hub::testing::write_file;
using hub::testing::write_script;

const fs::path kStandIn = fs::path(SOURCE_ROOT) / "host/tests/fixtures/yabridgectl";
const std::string kSystemPath = "/usr/bin:/bin";

// Overwrites an earlier copy. copy_file carries the attributes over with the contents, so the copy
// is executable when the fixture is; find_tool passes over a file that is not.
void install_stand_in(const fs::path& folder) {
  fs::create_directories(folder);
  fs::copy_file(kStandIn, folder / "yabridgectl", fs::copy_options::overwrite_existing);
}

// A home with a Wine prefix (drive_c, and C: in dosdevices as Wine links it) and the stand-in
// on PATH, in folders of this test's own.
class DawBridgeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (fs::exists("/usr/bin/yabridgectl") || fs::exists("/bin/yabridgectl"))
      GTEST_SKIP() << "a real yabridgectl is installed on this machine";
    install_stand_in(tool_dir());
    fs::create_directories(vst3());
    fs::create_directories(prefix() / "dosdevices");
    fs::create_directory_symlink("../drive_c", prefix() / "dosdevices/c:");
  }
  fs::path home() const { return dir.path / "home"; }
  fs::path tool_dir() const { return dir.path / "bin"; }
  fs::path prefix() const { return home() / ".wine"; }
  fs::path vst3() const { return prefix() / "drive_c/Program Files/Common Files/VST3"; }
  std::string calls() const { return read_file(tool_dir() / "calls"); }

  testing::Answer call(const std::string& name, Json args = Json::object()) {
    return testing::call(dispatcher, window, name, std::move(args));
  }

  // Declared first because the initialisers below call home() and tool_dir(), which read it.
  // Members are built in this order and destroyed in reverse, so the folder also outlives the
  // variables that point into it.
  TempDir dir;
  ScopedEnv home_env{"HOME", home().string()};
  ScopedEnv path_env{"PATH", tool_dir().string() + ":" + kSystemPath};
  // A WINEPREFIX inherited from the shell could name another prefix than home()/.wine, the one
  // SetUp builds.
  ScopedEnv prefix_env{"WINEPREFIX", std::nullopt};
  ScopedEnv sync_env{"YABRIDGECTL_STANDIN_SYNC_FAILS", std::nullopt};
  // EXPECT_TRUE rather than ASSERT_TRUE: an ASSERT macro returns without a value, which does not
  // compile in a lambda that returns a table. The table and the workers stand before the
  // dispatcher because it is built from both.
  CommandTable table = [] {
    CommandTable commands;
    EXPECT_TRUE(register_daw_bridge_commands(commands).has_value());
    return commands;
  }();
  WorkerPool workers{2};
  Dispatcher dispatcher{table, workers};
  std::shared_ptr<WindowContext> window = [] {
    auto context = std::make_shared<WindowContext>();
    context->capability = main_window_capability();
    return context;
  }();
};

TEST_F(DawBridgeFixture, FindsTheToolOnPathThenInTheYabridgeDataFolderThenNowhere) {
  auto data_folder = home() / ".local/share/yabridge";
  install_stand_in(data_folder);
  auto not_a_program = dir.path / "plain";
  // Right name, no execute permission: the second case expects the lookup to pass over this file
  // and go on to the data folder instead of stopping at the first match by name.
  write_file(not_a_program / "yabridgectl", "not executable");
  struct Case {
    std::string path;
    std::optional<fs::path> found;
  } cases[] = {
      {tool_dir().string() + ":" + kSystemPath, tool_dir() / "yabridgectl"},
      {not_a_program.string() + ":" + kSystemPath, data_folder / "yabridgectl"},
  };
  for (const auto& test : cases) {
    ScopedEnv path("PATH", test.path);
    auto tool = find_tool();
    ASSERT_TRUE(tool) << test.path;
    EXPECT_EQ(*tool, *test.found);
  }
  fs::remove_all(data_folder);
  ScopedEnv path("PATH", not_a_program.string() + ":" + kSystemPath);
  auto tool = find_tool();
  ASSERT_FALSE(tool);
  EXPECT_EQ(tool.error().absence, Absence::NotFound);
  // For the page a missing tool is an answer, not a failure: status succeeds with found false and
  // a reason, while sync and add below are refused with an error text.
  auto status = call("plugin_bridge_status");
  ASSERT_TRUE(status.ok) << status.error;
  EXPECT_EQ(status.value["found"], false);
  EXPECT_EQ(status.value["reason"], "not_found");
  for (const char* name : {"plugin_bridge_sync", "plugin_bridge_add_folder"}) {
    auto refused = call(name, {{"folder", vst3().string()}});
    EXPECT_FALSE(refused.ok) << name;
    EXPECT_NE(refused.error.find("yabridgectl was not found"), std::string::npos) << refused.error;
  }
}

TEST(DawBridgeOutput, StatusLinesAreReadDefensively) {
  // The two location lines open no folder, so Stray.vst3 has none to belong to. The colour codes
  // and the carriage return on A.vst3 must not disturb its format or state. The last line is well
  // formed but for its 100,000-character name, and it too is dropped.
  std::string text =
      "yabridge path: <auto>\n"
      "VST3 location: '/home/u/.vst3/yabridge'\n"
      "  Stray.vst3 :: VST3, bundle, 64-bit, synced\n"  // before any folder: passed over
      "\n/p/VST3/\n"
      "  A.vst3 :: \x1b[35mVST3\x1b[0m, bundle, 64-bit, \x1b[32msynced\x1b[0m\r\n"
      "  Sub/B.vst3 :: VST3, legacy, 32-bit, not yet synced\n"
      "  C.vst3 :: VST3, bundle, 64-bit, \x1b[31minvalid\x1b[0m\n"
      "  no separator here\n"
      "\n/p/VST2/\n"
      "  D.dll :: VST2, 64-bit, symlink\n" +
      std::string(100'000, 'x') + " :: VST2, 64-bit, synced\n";
  auto report = parse_status(text);
  EXPECT_EQ(report.folders, (std::vector<std::string>{"/p/VST3", "/p/VST2"}));
  struct Expected {
    std::string path;
    std::string format;
    // "not yet synced" contains "synced", so the state cannot be told by searching for that word.
    // The states "invalid" and "symlink" both come out as NeedsSync.
    PluginSync sync;
  } expected[] = {
      {"/p/VST3/A.vst3", "VST3", PluginSync::Synced},
      {"/p/VST3/Sub/B.vst3", "VST3", PluginSync::NotYetSynced},
      {"/p/VST3/C.vst3", "VST3", PluginSync::NeedsSync},
      {"/p/VST2/D.dll", "VST2", PluginSync::NeedsSync},
  };
  ASSERT_EQ(report.plugins.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(report.plugins[i].path, expected[i].path);
    EXPECT_EQ(report.plugins[i].format, expected[i].format);
    EXPECT_EQ(report.plugins[i].sync, expected[i].sync) << expected[i].path;
  }
  std::string many = "/p/\n";
  // All these lines name the same file, so the count also shows that repeats are kept as they are:
  // merged, they would give 1 instead of kMaxPlugins.
  for (std::size_t i = 0; i < kMaxPlugins + 10; ++i) many += "  x.dll :: VST2, 64-bit, synced\n";
  EXPECT_EQ(parse_status(many).plugins.size(), kMaxPlugins);
}

TEST_F(DawBridgeFixture, StatusTellsEachProductsState) {
  fs::create_directories(vst3() / "Varnel.vst3/Contents/x86_64-win");
  auto vst2 = prefix() / "drive_c/Program Files/Steinberg/VstPlugins";
  write_file(vst2 / "Loose.dll", "");
  ASSERT_TRUE(call("plugin_bridge_add_folder", {{"folder", vst3().string()}}).ok);
  auto synced = call("plugin_bridge_sync");
  ASSERT_EQ(synced.value["outcome"], "ok") << synced.value.dump();
  EXPECT_EQ(synced.value["summary"],
            "Finished setting up 1 plugins (1 new), skipped 0 non-plugin .dll files");
  // Installed after the sync: found, not yet set up.
  fs::create_directories(vst3() / "Fresh.vst3/Contents/x86_64-win");

  // Varnel is given as a Windows path and Fresh as a Linux path; both have to resolve to the names
  // the tool lists. "both" has one synced and one unbridged file and is reported as not_bridged,
  // so one good file does not hide the other.
  Json products = Json::array({
      {{"id", "varnel"}, {"paths", {"C:\\Program Files\\Common Files\\VST3\\Varnel.vst3"}}},
      {{"id", "fresh"}, {"paths", {(vst3() / "Fresh.vst3").string()}}},
      {{"id", "loose"}, {"paths", {"C:\\Program Files\\Steinberg\\VstPlugins\\Loose.dll"}}},
      {{"id", "both"},
       {"paths",
        {"C:\\Program Files\\Common Files\\VST3\\Varnel.vst3",
         "C:\\Program Files\\Steinberg\\VstPlugins\\Loose.dll"}}},
  });
  auto status = call("plugin_bridge_status", {{"products", products}});
  ASSERT_TRUE(status.ok) << status.error;
  EXPECT_EQ(status.value["found"], true);
  EXPECT_EQ(status.value["tool"], (tool_dir() / "yabridgectl").string());
  EXPECT_EQ(status.value["folders"], Json::array({fs::canonical(vst3()).string()}));
  std::map<std::string, std::string> states;
  for (const auto& product : status.value["products"]) states[product["id"]] = product["state"];
  EXPECT_EQ(states, (std::map<std::string, std::string>{{"varnel", "synced"},
                                                        {"fresh", "not_yet_synced"},
                                                        {"loose", "not_bridged"},
                                                        {"both", "not_bridged"}}));
  EXPECT_EQ(status.value["plugins"].size(), 2U);
}

TEST_F(DawBridgeFixture, AddsOnlyFoldersInsideThePrefixDriveOnce) {
  auto outside = dir.path / "elsewhere";
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, prefix() / "drive_c/leads-out");
  // Refused in turn: a folder outside the prefix, the drive's root itself, the link that leads
  // out, a path whose four ".." climb from VST3 past drive_c to .wine, a relative path, and a
  // drive letter with no link in dosdevices.
  for (const auto& folder :
       {outside.string(), (prefix() / "drive_c").string(),
        (prefix() / "drive_c/leads-out").string(), (vst3() / "../../../..").string(),
        std::string("VST3"), std::string("D:\\Plugins")}) {
    auto refused = call("plugin_bridge_add_folder", {{"folder", folder}});
    EXPECT_FALSE(refused.ok) << folder;
  }
  EXPECT_EQ(calls().find("add"), std::string::npos) << calls();

  auto added =
      call("plugin_bridge_add_folder", {{"folder", "C:\\Program Files\\Common Files\\VST3"}});
  ASSERT_TRUE(added.ok) << added.error;
  auto resolved = fs::canonical(vst3()).string();
  EXPECT_EQ(added.value["folder"], resolved);
  EXPECT_EQ(added.value["added"], true);
  EXPECT_EQ(added.value["folders"], Json::array({resolved}));
  // The first call used the C: spelling and this one the Linux path. Both resolve to the same
  // folder, so the repeat succeeds with added false.
  auto again = call("plugin_bridge_add_folder", {{"folder", vst3().string()}});
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_EQ(again.value["added"], false);
  // The folder reaches the tool as one argument, spaces and all.
  EXPECT_EQ(calls(), "list\nadd\t" + resolved + "\nlist\nlist\n");
}

TEST_F(DawBridgeFixture, AFailingSyncAnswersTheToolsErrorLine) {
  ScopedEnv failing("YABRIDGECTL_STANDIN_SYNC_FAILS", "1");
  auto synced = call("plugin_bridge_sync");
  // The command succeeds although the tool failed: the failure travels in outcome and error, so a
  // caller that looks at ok alone misses it.
  ASSERT_TRUE(synced.ok) << synced.error;
  EXPECT_EQ(synced.value["outcome"], "failed");
  EXPECT_EQ(synced.value["error"],
            "Error: Failure while searching for plugins: Could not find 'winedump'. In some "
            "distributions this is part of a seperate Wine tools package.");
}

TEST(DawBridgeTool, ARunPastItsTimeLimitIsEndedWithWhatItStarted) {
  TempDir dir;
  // The background child keeps the output open: only ending the whole group ends the read.
  write_script(dir.path / "hangs", "#!/bin/sh\necho started\nsleep 60 &\nwait\n");
  // A timeout is not an error result: run holds a value whose end says TimedOut, with the output
  // read until then. The script would otherwise last 60 s, far past the 300 ms given here.
  auto run = run_tool(dir.path / "hangs", {}, {.time = std::chrono::milliseconds(300)});
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(run->end, RunEnd::TimedOut);
  EXPECT_EQ(run->out, "started\n");
  EXPECT_EQ(failure_line("sync", *run), "yabridgectl sync did not finish in time");

  // The 100,000 bytes are more than a default Linux pipe holds (65,536), so a reader that simply
  // stopped at its limit would leave head blocked and the script would not reach exit 3.
  write_script(dir.path / "chatty", "#!/bin/sh\nhead -c 100000 /dev/zero\necho oops >&2\nexit 3\n");
  run = run_tool(dir.path / "chatty", {}, {.output_bytes = 1000});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->end, RunEnd::Exited);
  EXPECT_EQ(run->status, 3);
  EXPECT_EQ(run->out.size(), 1000U);
  EXPECT_EQ(run->cut, Cut::Yes);
  EXPECT_EQ(failure_line("sync", *run), "oops");
}

TEST_F(DawBridgeFixture, HubctlBridgeStatusAndSyncExitCodes) {
  fs::create_directories(vst3() / "Varnel.vst3/Contents/x86_64-win");
  auto status = testing::run_hubctl_words({"bridge", "status"});
  EXPECT_EQ(status.exit_code, 0) << status.err;
  EXPECT_NE(status.out.find("No bridged folders"), std::string::npos) << status.out;

  ASSERT_TRUE(call("plugin_bridge_add_folder", {{"folder", vst3().string()}}).ok);
  auto synced = testing::run_hubctl_words({"bridge", "sync"});
  EXPECT_EQ(synced.exit_code, 0) << synced.err;
  EXPECT_EQ(synced.out, "Finished setting up 1 plugins (1 new), skipped 0 non-plugin .dll files\n");
  status = testing::run_hubctl_words({"bridge", "status"});
  EXPECT_EQ(status.exit_code, 0) << status.err;
  EXPECT_NE(status.out.find("synced          " + (fs::canonical(vst3()) / "Varnel.vst3").string()),
            std::string::npos)
      << status.out;
  {
    ScopedEnv failing("YABRIDGECTL_STANDIN_SYNC_FAILS", "1");
    // Unlike the page's command, hubctl turns a failed sync into exit code 1 and puts the tool's
    // text on the error output.
    auto failed = testing::run_hubctl_words({"bridge", "sync"});
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_NE(failed.err.find("Could not find 'winedump'"), std::string::npos) << failed.err;
  }
  ScopedEnv no_tool("PATH", kSystemPath);
  for (const char* action : {"status", "sync"}) {
    auto missing = testing::run_hubctl_words({"bridge", action});
    EXPECT_EQ(missing.exit_code, 1) << action;
    EXPECT_NE(missing.err.find("yabridgectl was not found"), std::string::npos) << missing.err;
  }
  // Still without a tool, yet the code is 2 and not 1: the action word is checked before the tool
  // is looked for.
  EXPECT_EQ(testing::run_hubctl_words({"bridge", "remove"}).exit_code, 2);
}

}  // namespace
}  // namespace hub::daw_bridge
