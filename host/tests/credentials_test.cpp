#include <gtest/gtest.h>

#include "bridge/dispatcher.h"
#include "commands/capability.h"
#include "commands/register.h"
#include "credentials/credential_commands.h"
#include "credentials/credential_store.h"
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

}  // namespace
}  // namespace hub
