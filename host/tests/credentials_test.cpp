#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>

#include "bridge/dispatcher.h"
#include "commands/capability.h"
#include "commands/register.h"
#include "credentials/credential_commands.h"
#include "credentials/credential_store.h"
#include "platform/linux/spawn.h"
#include "scoped_env.h"
#include "test_support.h"

namespace hub {
namespace {

class Credentials : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(register_hub_commands(table_));
    ASSERT_TRUE(register_credential_commands(table_));
    window_->label = "main";
    window_->capability = main_window_capability();
    // Only with a session bus that answers: the test run provides a throw-away keyring.
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr)
      GTEST_SKIP() << "no D-Bus session: run under dbus-run-session with a keyring";
    auto probe = credentials::load("hv-probe");
    if (!probe) GTEST_SKIP() << "no Secret Service answers here: " << probe.error().message();
  }
  CommandTable table_;
  WorkerPool workers_{1};
  Dispatcher dispatcher_{table_, workers_};
  std::shared_ptr<WindowContext> window_ = std::make_shared<WindowContext>();
};

TEST_F(Credentials, StoreLoadAndDeleteThroughTheWindowCommands) {
  const std::string name = "hv-test-" + std::to_string(::getpid());
  EXPECT_TRUE(testing::call(dispatcher_, window_, "credential_store",
                            {{"name", name}, {"secret", "tok\u00e9n"}})
                  .ok);
  EXPECT_EQ(testing::call(dispatcher_, window_, "credential_load", {{"name", name}}).value,
            "tok\u00e9n");
  EXPECT_TRUE(testing::call(dispatcher_, window_, "credential_store",
                            {{"name", name}, {"secret", "second"}})
                  .ok);
  EXPECT_EQ(testing::call(dispatcher_, window_, "credential_load", {{"name", name}}).value,
            "second");
  EXPECT_TRUE(testing::call(dispatcher_, window_, "credential_delete", {{"name", name}}).ok);
  EXPECT_EQ(testing::call(dispatcher_, window_, "credential_load", {{"name", name}}).value,
            nullptr);
}

TEST_F(Credentials, ForeignNamesAreRefused) {
  auto answer = testing::call(dispatcher_, window_, "credential_load", {{"name", "login.gnome"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.error.find("not a credential of this application"), std::string::npos);
}

// Runs a shell line and answers its output without the last line break.
std::string output_of(const std::string& line) {
  std::string out;
  FILE* pipe = ::popen(line.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[512];
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
  ::pclose(pipe);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A session bus and a gnome-keyring of this test's own, unlocked with a password. The bus
// activates no services, so no prompter can ever be started: a request to unlock can only be
// refused, never wait on a user. The keyring ends with its bus.
class PrivateKeyring {
 public:
  PrivateKeyring() {
    testing::write_file(dir_.path / "bus.conf", R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" + (dir_.path / "bus").string() +
                                                    R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
    std::filesystem::create_directories(dir_.path / "run");
    std::filesystem::permissions(dir_.path / "run", std::filesystem::perms::owner_all);
    // --fork returns once the bus listens. The keyring's start returns before it has taken its
    // name on the bus, and this bus cannot start it on demand: wait for the name.
    bus_pid_ = std::atoi(output_of("dbus-daemon --fork --print-pid=1 --config-file=" +
                                   (dir_.path / "bus.conf").string())
                             .c_str());
    if (bus_pid_ <= 0) return;
    output_of("printf hub-tests | " + environment() +
              " timeout 30 gnome-keyring-daemon --unlock --components=secrets");
    ready_ =
        output_of(environment() +
                  " gdbus wait --session --timeout 30 org.freedesktop.secrets && echo ready") ==
        "ready";
  }
  ~PrivateKeyring() {
    if (bus_pid_ > 0) ::kill(bus_pid_, SIGTERM);
  }
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;

  bool ready() const { return ready_; }

  // The credential store in a process of its own on this bus; a hang ends after 30 s.
  std::string probe(const std::string& args) const {
    return output_of(environment() + " timeout 30 " CREDENTIAL_PROBE_PATH " " + args + " 2>&1");
  }

 private:
  std::string environment() const {
    return "env -u DISPLAY -u WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS=unix:path=" +
           (dir_.path / "bus").string() + " XDG_DATA_HOME=" + (dir_.path / "data").string() +
           " XDG_RUNTIME_DIR=" + (dir_.path / "run").string();
  }

  testing::TempDir dir_;
  int bus_pid_ = 0;
  bool ready_ = false;
};

TEST(LockedKeyring, AnItemInALockedCollectionIsAnErrorNotAbsence) {
  for (const char* program : {"dbus-daemon", "gnome-keyring-daemon", "gdbus"}) {
    if (!platform::linux_impl::on_path(program)) GTEST_SKIP() << program << " is not installed";
  }
  PrivateKeyring keyring;
  ASSERT_TRUE(keyring.ready());
  ASSERT_EQ(keyring.probe("store hv-software-center-session tok-kept"), "stored");
  ASSERT_EQ(keyring.probe("load hv-software-center-session"), "token tok-kept");
  ASSERT_EQ(keyring.probe("lock"), "locked");

  EXPECT_EQ(keyring.probe("load hv-software-center-session"), "error credential store: locked");
  EXPECT_EQ(keyring.probe("load hv-never-stored"), "absent");
}

}  // namespace
}  // namespace hub
