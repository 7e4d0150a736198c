/*
 * Checks how running audio programs are recognised, from the pattern matcher up to the
 * `running_plugin_hosts` command. The first tests feed names and texts straight to the parsing,
 * matching and merging functions. The later ones start real processes under made-up Windows or
 * native names, or let one hold a plug-in's file, and then ask the platform layer or run hubctl
 * and search its JSON answer. Those searches look for single entries instead of comparing whole
 * lists, since other hosts may be running on the same machine.
 */
#include "products/plugin_hosts.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "file_holder.h"
#include "hubctl_run.h"
#include "platform/platform.h"
#include "products/plugin_host_list.h"
#include "scoped_env.h"

namespace hub {
namespace {

TEST(PluginHosts, PatternsMatchWholeNamesWithoutLetterCase) {
  struct Case {
    const char* pattern;
    const char* executable;
    bool matches;
  };
  // A star may stand for nothing, and the pattern must use up the whole name. The "*a*a*b" rows
  // need a matcher that can go back: in "aabab" the first b is found at index 2 with "ab" left
  // over, so the last star has to grow over "ba" before the b at index 4 ends the match. "aba"
  // fails because it does not end in b.
  const Case cases[] = {
      {"Ableton Live * Suite.exe", "Ableton Live 12 Suite.exe", true},
      {"Ableton Live * Suite.exe", "ableton live 11 suite.EXE", true},
      {"Ableton Live * Suite.exe", "Ableton Live 12 Lite.exe", false},
      {"Ableton Live * Suite.exe", "Ableton Live 12 Suite.exe.bak", false},
      {"Cubase*.exe", "Cubase.exe", true},
      {"Cubase*.exe", "Cubase14.exe", true},
      {"Cubase*.exe", "MyCubase14.exe", false},
      {"FL64.exe", "FL64.exe", true},
      {"FL64.exe", "FL64.exe2", false},
      {"FL64.exe", "FL6.exe", false},
      {"*a*a*b", "aaab", true},
      {"*a*a*b", "aabab", true},
      {"*a*a*b", "abab", true},
      {"*a*a*b", "aba", false},
      {"*", "", true},
      {"", "", true},
      {"", "x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(executable_matches(c.pattern, c.executable), c.matches)
        << c.pattern << " ~ " << c.executable;
  }
}

TEST(PluginHosts, ShippedListNamesTheCommonHostsAndNothingElse) {
  auto known = parse_plugin_host_list(kShippedPluginHosts);
  ASSERT_TRUE(known) << known.error().message();
  // Results keep the order of the running names. "reaper.exe" is dropped as a repeat of
  // "REAPER.exe", whose spelling came first, while the two Ableton programs both stay: repeats are
  // judged by executable without letter case, not by the name shown.
  auto found = match_running_hosts(
      *known, {"explorer.exe", "Ableton Live 12 Suite.exe", "Ableton Live 11 Lite.exe",
               "REAPER.exe", "FL64.exe", "Cubase13.exe", "halvane-hub.exe",
               "Varnel_v1.0.13_setup.exe", "reaper.exe", "msiexec.exe"});
  std::vector<std::pair<std::string, std::string>> named;
  for (const auto& host : found) named.emplace_back(host.executable, host.name);
  EXPECT_EQ(named, (std::vector<std::pair<std::string, std::string>>{
                       {"Ableton Live 12 Suite.exe", "Ableton Live"},
                       {"Ableton Live 11 Lite.exe", "Ableton Live"},
                       {"REAPER.exe", "REAPER"},
                       {"FL64.exe", "FL Studio"},
                       {"Cubase13.exe", "Cubase"},
                   }));
}

TEST(PluginHosts, BrokenListsAreRefused) {
  // In turn: no JSON at all, an array at the top, an array where the object of hosts belongs, a
  // number as a host's name, and an empty pattern.
  for (const char* text : {"", "[]", "{\"hosts\": []}", "{\"hosts\": {\"a.exe\": 1}}",
                           "{\"hosts\": {\"\": \"Empty\"}}"}) {
    EXPECT_FALSE(parse_plugin_host_list(text)) << text;
  }
}

TEST(PluginHosts, SettingAddsPatternsWithOrWithoutAName) {
  // Parts are split at semicolons and trimmed. A part without "=" is named after its pattern less
  // a closing ".exe", so "Tool.exe" becomes "Tool" and "fake-daw" stays as it is. The empty part
  // and the one with no pattern before "=" are dropped.
  auto added = plugin_hosts_from_setting(" fake-daw ; Studio*.EXE=My Studio;;=Nameless; Tool.exe ");
  std::vector<std::pair<std::string, std::string>> named;
  for (const auto& host : added) named.emplace_back(host.pattern, host.name);
  EXPECT_EQ(named,
            (std::vector<std::pair<std::string, std::string>>{
                {"fake-daw", "fake-daw"}, {"Studio*.EXE", "My Studio"}, {"Tool.exe", "Tool"}}));
}

// A process whose first argument is `name`, as Wine gives a Windows program its Windows path.
class NamedProcess {
 public:
  explicit NamedProcess(const std::string& first_argument) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl("/bin/sleep", first_argument.c_str(), "60", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Until exec has run, /proc shows the test's own arguments.
    auto cmdline = "/proc/" + std::to_string(pid_) + "/cmdline";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The arguments in cmdline are separated by zero bytes with the first one at the start, so a
    // match at position 0 shows that exec has replaced the forked copy of the test.
    while (testing::read_file(cmdline).rfind(first_argument, 0) != 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~NamedProcess() { end(); }
  void end() {
    // The destructor calls this again after a call by hand, so a finished process must be skipped.
    // The check also covers a failed fork: kill with -1 would signal every process the user may
    // signal. Waiting after the kill reaps the child, so a listing made after end() cannot still
    // meet it.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

Json running_hosts() {
  auto result = testing::run_hubctl("running_plugin_hosts", Json::object());
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // Parsing without exceptions turns broken output into a discarded value, so the caller's
  // expectation fails instead of the test being thrown out of.
  return Json::parse(result.out, nullptr, false);
}

TEST(PluginHosts, CommandListsRunningWineAndNativeHosts) {
  // Names no shipped host has: a test running beside this one, with its own guard, sees none
  // of these programs. The shipped list's own names are checked above.
  testing::ScopedEnv setting("HALVANE_HUB_PLUGIN_HOSTS",
                             "halvane-fake-daw=Fake DAW;HalvaneStudio64.exe=Halvane Studio");
  // The two paths use different separators, and each must be cut down to its last part:
  // "HalvaneStudio64.exe" after a backslash, "halvane-fake-daw" after a slash.
  NamedProcess wine_daw(R"(C:\Program Files\Halvane Studio 2024\HalvaneStudio64.exe)");
  NamedProcess native_daw("/opt/studio/halvane-fake-daw");
  auto listed = running_hosts();
  EXPECT_NE(std::ranges::find(
                listed, Json{{"executable", "HalvaneStudio64.exe"}, {"name", "Halvane Studio"}}),
            listed.end())
      << listed.dump();
  EXPECT_NE(
      std::ranges::find(listed, Json{{"executable", "halvane-fake-daw"}, {"name", "Fake DAW"}}),
      listed.end())
      << listed.dump();

  native_daw.end();
  listed = running_hosts();
  EXPECT_EQ(
      std::ranges::find(listed, Json{{"executable", "halvane-fake-daw"}, {"name", "Fake DAW"}}),
      listed.end())
      << listed.dump();
}

TEST(PluginHosts, ProgramsFoundByTheirLoadedFilesComeFirstAndOnce) {
  const std::vector<PluginHost> known = {{"FL64.exe", "FL Studio"}, {"REAPER.exe", "REAPER"}};
  using Found = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string name;
    std::vector<std::string> using_files;
    std::vector<std::string> running;
    Found expected;
  };
  // Programs found through their files are reported even when no pattern knows them, named by
  // their executable less ".exe". A pattern that matches supplies the name only: "fl64.exe" keeps
  // its own spelling but is called "FL Studio". In the row found both ways, FL64.exe is in both
  // lists and still appears once, ahead of REAPER.exe.
  const Case cases[] = {
      {"a renamed host goes by its own name",
       {"My Studio.EXE"},
       {},
       {{"My Studio.EXE", "My Studio"}}},
      {"a native program keeps its name",
       {"varnel-standalone"},
       {},
       {{"varnel-standalone", "varnel-standalone"}}},
      {"a listed host keeps the list's name", {"fl64.exe"}, {}, {{"fl64.exe", "FL Studio"}}},
      {"found both ways, once",
       {"FL64.exe"},
       {"FL64.exe", "REAPER.exe"},
       {{"FL64.exe", "FL Studio"}, {"REAPER.exe", "REAPER"}}},
      {"the name list alone", {}, {"explorer.exe", "REAPER.exe"}, {{"REAPER.exe", "REAPER"}}},
      {"nothing", {}, {"explorer.exe"}, {}},
  };
  for (const auto& c : cases) {
    Found found;
    for (const auto& host : plugin_hosts_for(known, c.using_files, c.running)) {
      found.emplace_back(host.executable, host.name);
    }
    EXPECT_EQ(found, c.expected) << c.name;
  }
}

// A Wine prefix whose C: drive holds an installed plug-in bundle.
class LoadedPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(bundle_ / "Contents" / "x86_64-win");
    testing::write_file(module_, "a plug-in module");
    std::filesystem::create_directories(prefix_.path / "dosdevices");
    // The link's target is relative to the dosdevices folder, so "c:" leads to the prefix's
    // drive_c, the same tree that `bundle_` lies in.
    std::filesystem::create_directory_symlink("../drive_c", prefix_.path / "dosdevices" / "c:");
  }
  // Asks the platform layer directly, without hubctl, so a failure here is not one of argument or
  // path translation in the command.
  bool using_bundle(const std::string& executable, const std::filesystem::path& path) {
    auto names = platform::processes_using(std::vector<std::filesystem::path>{path});
    return std::ranges::find(names, executable) != names.end();
  }

  // Must stay the first member: the environment setting and the bundle and module paths below are
  // built from its path, in the order of declaration.
  testing::TempDir prefix_;
  testing::ScopedEnv wine_prefix_{"WINEPREFIX", prefix_.path.string()};
  testing::ScopedEnv setting_{"HALVANE_HUB_PLUGIN_HOSTS", std::nullopt};
  std::filesystem::path bundle_ =
      prefix_.path / "drive_c" / "Program Files" / "Common Files" / "VST3" / "Varnel.vst3";
  std::filesystem::path module_ = bundle_ / "Contents" / "x86_64-win" / "Varnel.vst3";
  const std::string windows_bundle_ = R"(C:\Program Files\Common Files\VST3\Varnel.vst3)";
};

TEST_F(LoadedPluginTest, TheSystemFindsAProgramUnderAnyNameThatMapsTheBundle) {
  // The scanner is given the module alone, so finding it by `bundle_` shows that a folder stands
  // for the files beneath it.
  testing::FileHolder scanner(R"(C:\Tools\PluginScanner64.exe)", module_);
  ASSERT_TRUE(scanner.ready());
  // By the bundle, by the module itself, and through the drive's link as Wine names it.
  for (const auto& path : {bundle_, module_,
                           prefix_.path / "dosdevices" / "c:" / "Program Files" / "Common Files" /
                               "VST3" / "Varnel.vst3"}) {
    EXPECT_TRUE(using_bundle("PluginScanner64.exe", path)) << path;
  }
  // A folder whose name only starts the same is another bundle.
  std::filesystem::path other = bundle_.string() + "2";
  // The folder is really created, so the answer below cannot come from a path that does not exist.
  std::filesystem::create_directories(other);
  EXPECT_FALSE(using_bundle("PluginScanner64.exe", other));
  EXPECT_TRUE(platform::processes_using({}).empty());
}

TEST_F(LoadedPluginTest, TheCommandLooksForTheProductsFilesWhenGivenThem) {
  auto hosts = [](const Json& args) {
    auto result = testing::run_hubctl("running_plugin_hosts", args);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return Json::parse(result.out, nullptr, false);
  };
  const Json scanner_entry = {{"executable", "PluginScanner64.exe"}, {"name", "PluginScanner64"}};
  {
    // The inner block bounds the scanner's life: the holder is destroyed at its closing brace, and
    // the query after it expects the entry to be gone.
    testing::FileHolder scanner(R"(C:\Tools\PluginScanner64.exe)", module_);
    ASSERT_TRUE(scanner.ready());
    // The path goes in as Windows text, so it has to be led to its place inside the prefix before
    // it can match the file held on disk.
    auto found = hosts({{"paths", {windows_bundle_}}});
    EXPECT_NE(std::ranges::find(found, scanner_entry), found.end()) << found.dump();
    // Older callers name no product: the name list alone, which does not know the scanner.
    for (const Json& args : {Json::object(), Json{{"paths", nullptr}}}) {
      auto listed = hosts(args);
      EXPECT_EQ(std::ranges::find(listed, scanner_entry), listed.end()) << listed.dump();
    }
  }
  auto ended = hosts({{"paths", {windows_bundle_}}});
  EXPECT_EQ(std::ranges::find(ended, scanner_entry), ended.end()) << ended.dump();

  // Text in place of a list and a list with a number in it are told apart in the message. The
  // whole error output is compared, line end included, so nothing else may be printed there.
  for (const auto& [args, reason] : std::vector<std::pair<Json, std::string>>{
           {{{"paths", windows_bundle_}}, "expected a list of text, found text"},
           {{{"paths", {1}}}, "expected a list of text, found a number in it"}}) {
    auto bad = testing::run_hubctl("running_plugin_hosts", args);
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_EQ(bad.err, "invalid args `paths` for command `running_plugin_hosts`: " + reason + "\n");
  }
}

}  // namespace
}  // namespace hub
