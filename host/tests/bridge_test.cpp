/*
 * Sends commands through the dispatcher by name, JSON arguments and window context, then checks
 * the answer or the exact error text. The fixture fills one table with the Hub's own commands and
 * gives the window the main window's capability and a sink that records channel events. A test
 * that needs a command of its own adds it to the table and also puts its name in the window's
 * capability, unless the refusal is what it tests.
 */
#include <gtest/gtest.h>

#include "bridge/dispatcher.h"
#include "commands/capability.h"
#include "commands/register.h"
#include "credentials/credential_commands.h"
#include "test_support.h"

namespace hub {
namespace {

using testing::call;

// Members are built in declared order and destroyed in reverse, so the table and the pool exist
// before the dispatcher takes them and outlive it. Commands added to table_ in a test body are
// still found by the dispatcher built earlier.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
    // half-filled table.
    ASSERT_TRUE(register_hub_commands(table_));
    window_->label = "main";
    window_->capability = main_window_capability();
    window_->channels = sink_;
  }
  CommandTable table_;
  WorkerPool workers_{2};
  Dispatcher dispatcher_{table_, workers_};
  std::shared_ptr<testing::RecordingSink> sink_ = std::make_shared<testing::RecordingSink>();
  std::shared_ptr<WindowContext> window_ = std::make_shared<WindowContext>();
};

TEST_F(BridgeTest, ConstantsAnswerWhateverTheArguments) {
  // Null and an array are not even argument objects, yet both commands answer, because they read
  // no key.
  for (Json args : {Json::object(), Json{{"extra", 1}}, Json(nullptr), Json::array()}) {
    auto platform = call(dispatcher_, window_, "get_platform", args);
    auto version = call(dispatcher_, window_, "get_app_version", args);
    EXPECT_EQ(platform.value, "windows-x64");
    EXPECT_EQ(version.value, "0.1.9");
  }
}

// Against the main window's own capability: an unknown name is "not found", not "not allowed".
TEST_F(BridgeTest, NamesThatAreNoCommandAreNotFound) {
  // Names are compared exactly: a capital letter or a trailing space makes another name. "exit" is
  // here because the Hub registers no such command.
  for (const char* name : {"Get_Platform", "", "get_platform ", "exit"}) {
    auto answer = call(dispatcher_, window_, name, Json::object());
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, std::string("command `") + name + "` not found");
  }
}

TEST_F(BridgeTest, CapabilityRefusesBeforeAnyCodeRuns) {
  bool ran = false;
  // With the name now in the table, the refusal can come from the capability alone; the same call
  // without this line would answer "not found".
  ASSERT_TRUE(table_.add("exit", {.handler = [&ran](CallContext&) -> ErrorOr<Json> {
                           ran = true;
                           return Json(nullptr);
                         }}));
  auto answer = call(dispatcher_, window_, "exit", Json{{"code", 0}});
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.error.find("not allowed"), std::string::npos);
  EXPECT_FALSE(ran);

  // The command runner's capability refuses the window's credential commands even where a
  // table holds them.
  ASSERT_TRUE(register_credential_commands(table_));
  // The capability is consulted on each call, so replacing it on the same window takes effect at
  // once.
  window_->capability = command_runner_capability();
  auto credential = call(dispatcher_, window_, "credential_load", Json{{"name", "x"}});
  EXPECT_NE(credential.error.find("not allowed"), std::string::npos);
}

TEST_F(BridgeTest, RegisteringANameTwiceFails) {
  // SetUp has already registered this name, so the second add returns an error instead of
  // replacing the first handler.
  auto again =
      table_.add("get_platform", {.handler = [](CallContext&) -> ErrorOr<Json> { return Json(); }});
  EXPECT_FALSE(again);
}

TEST_F(BridgeTest, ArgumentErrorsNameKeyCommandAndReason) {
  struct Case {
    const char* command;
    Json args;
    const char* expected;
  };
  // Messages name the kind of value found, not the value itself. That is why -1 reads "expected a
  // whole number, found a number": a handle id cannot be negative.
  const Case cases[] = {
      {"open_external_url", Json::object(),
       "invalid args `url` for command `open_external_url`: missing required key"},
      {"open_external_url", Json{{"url", 5}},
       "invalid args `url` for command `open_external_url`: expected text, found a number"},
      {"close_handle", Json{{"rid", "7"}},
       "invalid args `rid` for command `close_handle`: expected a whole number, found text"},
      {"close_handle", Json{{"rid", -1}},
       "invalid args `rid` for command `close_handle`: expected a whole number, found a number"},
  };
  for (const auto& c : cases) {
    auto answer = call(dispatcher_, window_, c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command;
    EXPECT_EQ(answer.error, c.expected);
  }
}

TEST_F(BridgeTest, WorkerCommandsAnswerFromThePoolAndChannelsCountFromZero) {
  ASSERT_TRUE(table_.add(
      "count", {.runs_on = RunsOn::Worker, .handler = [](CallContext& call) -> ErrorOr<Json> {
                  // TRY returns the error from the handler, so a bad channel argument ends the
                  // command before anything is sent.
                  auto channel = TRY(call.channel("onEvent"));
                  for (int i = 0; i < 3; ++i) channel->send(Json{{"event", "Progress"}, {"n", i}});
                  return Json("done");
                }}));
  window_->capability.insert("count");
  auto answer = call(dispatcher_, window_, "count", Json{{"onEvent", {{"__channel__", 9}}}});
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, "done");
  // Three sends give four events: indexes 0, 1 and 2, then an end record whose count, 3, tells the
  // receiver how many messages to expect.
  ASSERT_EQ(sink_->events.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sink_->events[i]["index"], i);
  EXPECT_EQ(sink_->events[3], (Json{{"channel", 9}, {"end", 3}}));

  // A channel is passed as an object with a "__channel__" member; the bare number 9 is refused
  // even though it is the same id.
  auto bad = call(dispatcher_, window_, "count", Json{{"onEvent", 9}});
  EXPECT_EQ(bad.error,
            "invalid args `onEvent` for command `count`: `onEvent` must be a progress channel, "
            "found a number");
}

TEST_F(BridgeTest, EscapedExceptionsBecomeOneErrorText) {
  ASSERT_TRUE(table_.add("throws", {.handler = [](CallContext&) -> ErrorOr<Json> {
                           throw std::runtime_error("boom");
                         }}));
  window_->capability.insert("throws");
  auto answer = call(dispatcher_, window_, "throws", {});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error, "command `throws` failed: boom");
}

// Looking up a released id gives null, while its neighbour in the same window stays valid.
TEST_F(BridgeTest, CloseHandleReleasesOnlyThatHandle) {
  struct Thing : Resource {};
  auto first = window_->handles.add(std::make_shared<Thing>());
  auto second = window_->handles.add(std::make_shared<Thing>());
  EXPECT_TRUE(call(dispatcher_, window_, "close_handle", Json{{"rid", first}}).ok);
  EXPECT_EQ(window_->handles.get<Thing>(first), nullptr);
  EXPECT_NE(window_->handles.get<Thing>(second), nullptr);
}

}  // namespace
}  // namespace hub
