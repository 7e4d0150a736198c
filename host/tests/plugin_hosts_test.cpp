/*
 * Checks how running programs are recognised as plugin hosts, from matching one name up to the
 * finished command. The lower tests call the matcher, the list parser and the setting parser
 * directly with fixed text. The last test starts real processes under made-up names and asks
 * hubctl, run as a separate program, what it sees. That test depends on /proc and on the
 * environment setting being in place before the command runs.
 */
#include "products/plugin_hosts.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "hubctl_run.h"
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
  // The "*a*a*b" rows need a matcher that goes back: in "aabab" the first 'b' is not the end, so
  // the last star must stretch over "ba" to reach the final one. A star may also stand for
  // nothing, as in "Cubase.exe".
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
  // Results keep the order and spelling of the input. "reaper.exe" is dropped as a repeat of
  // "REAPER.exe", while two Ableton executables both stay although they share a display name.
  auto found = match_running_hosts(
      *known, {"explorer.exe", "Ableton Live 12 Suite.exe", "Ableton Live 11 Lite.exe", "REAPER.exe",
               "FL64.exe", "Cubase13.exe", "halvane-hub.exe", "Varnel_v1.0.13_setup.exe",
               "reaper.exe", "msiexec.exe"});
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
  // In turn: no JSON, a list at the top, a list where the hosts object belongs, a name that is not
  // text, and an empty pattern.
  for (const char* text : {"", "[]", "{\"hosts\": []}", "{\"hosts\": {\"a.exe\": 1}}",
                           "{\"hosts\": {\"\": \"Empty\"}}"}) {
    EXPECT_FALSE(parse_plugin_host_list(text)) << text;
  }
}

TEST(PluginHosts, SettingAddsPatternsWithOrWithoutAName) {
  // Entries are split at ';' and trimmed. Without '=' the pattern names itself, less its ".exe",
  // so "Tool.exe" becomes "Tool". The empty entry and "=Nameless", which has no pattern, are
  // dropped.
  auto added = plugin_hosts_from_setting(" fake-daw ; Studio*.EXE=My Studio;;=Nameless; Tool.exe ");
  std::vector<std::pair<std::string, std::string>> named;
  for (const auto& host : added) named.emplace_back(host.pattern, host.name);
  EXPECT_EQ(named, (std::vector<std::pair<std::string, std::string>>{
                       {"fake-daw", "fake-daw"}, {"Studio*.EXE", "My Studio"}, {"Tool.exe", "Tool"}}));
}

// A process whose first argument is `name`, as Wine gives a Windows program its Windows path.
class NamedProcess {
 public:
  explicit NamedProcess(const std::string& first_argument) {
    // The child becomes /bin/sleep but carries the given text as argument zero. _exit is reached
    // when exec fails, and leaves without running the exit handlers copied from the test process.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl("/bin/sleep", first_argument.c_str(), "60", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Until exec has run, /proc shows the test's own arguments.
    auto cmdline = "/proc/" + std::to_string(pid_) + "/cmdline";
    // Bounds the wait, so a child that never shows the name cannot hang the run.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Searching backwards from position 0 can match at the very start alone, which makes this a
    // prefix test.
    while (testing::read_file(cmdline).rfind(first_argument, 0) != 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~NamedProcess() { end(); }
  void end() {
    // Makes a second call harmless, as when the destructor follows an explicit end(). It also
    // keeps -1 away from kill, where it would mean every process that may be signalled.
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
  // With exceptions off, output that is not JSON gives a discarded value instead of throwing.
  return Json::parse(result.out, nullptr, false);
}

TEST(PluginHosts, CommandListsRunningWineAndNativeHosts) {
  testing::ScopedEnv setting("HALVANE_HUB_PLUGIN_HOSTS", "halvane-fake-daw=Fake DAW");
  // Just the part after the last backslash is reported, and its name comes from the shipped list,
  // which the setting extends and does not replace.
  NamedProcess wine_daw(R"(C:\Program Files\Image-Line\FL Studio 2024\FL64.exe)");
  NamedProcess native_daw("/opt/studio/halvane-fake-daw");
  auto listed = running_hosts();
  // Looks for one entry instead of comparing the list, since other hosts may be running on the
  // machine.
  EXPECT_NE(std::ranges::find(listed, Json{{"executable", "FL64.exe"}, {"name", "FL Studio"}}),
            listed.end())
      << listed.dump();
  EXPECT_NE(std::ranges::find(listed,
                              Json{{"executable", "halvane-fake-daw"}, {"name", "Fake DAW"}}),
            listed.end())
      << listed.dump();

  // Returns after the child has been reaped, so the next listing cannot still meet it in /proc.
  native_daw.end();
  listed = running_hosts();
  EXPECT_EQ(std::ranges::find(listed,
                              Json{{"executable", "halvane-fake-daw"}, {"name", "Fake DAW"}}),
            listed.end())
      << listed.dump();
}

}  // namespace
}  // namespace hub
