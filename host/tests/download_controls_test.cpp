/*
 * Runs installer downloads through the window commands against a local HTTPS server and checks
 * progress messages, cancelling and handles. The server sends the body either in slow pieces or as
 * a third followed by silence, which holds a transfer open while the test acts on it. Cancel tests
 * run the download on a second thread, wait on one gate until the stall is reached, cancel, take
 * the answer, and only then open the other gate. The number of requests and the absence of the
 * download folder show that a stopped download neither asked again nor wrote.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "bridge/dispatcher.h"
#include "commands/capability.h"
#include "commands/register.h"
#include "crypto/sha256.h"
#include "download_fixture.h"
#include "hubctl_run.h"
#include "net/curl_fetcher.h"
#include "products/download.h"
#include "test_support.h"

namespace hub {
namespace {

namespace fs = std::filesystem;

class DownloadControlsTest : public testing::DownloadFixture {
 protected:
  void SetUp() override {
    // The routes are in place before the server starts to answer.
    auto& routes = server_.routes();
    // Sends in pieces, so that a progress message can come between them.
    routes.Get("/files/Varnel.exe", [this](const httplib::Request&, httplib::Response& response) {
      // The provider is called again with a growing offset until the announced length is sent.
      response.set_content_provider(
          body_.size(), "application/octet-stream",
          [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            // The body of 307200 bytes goes out as nine pieces of 32768 and a last one of 12288,
            // so the transfer takes at least 150 ms.
            std::size_t piece = std::min<std::size_t>(body_.size() - offset, 32 * 1024);
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            return sink.write(body_.data() + offset, piece);
          });
    });
    // Sends a third, then nothing until the test has seen the stall.
    routes.Get("/files/stall.exe", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(
          body_.size(), "application/octet-stream",
          [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            if (offset == 0) {
              bool sent = sink.write(body_.data(), body_.size() / 3);
              // Opened after the write, so whoever waits on this gate knows that the first 102400
              // bytes have been handed over.
              stalled_.open();
              return sent;
            }
            // Also ends when the server stops; otherwise a test that fails early would leave this
            // handler waiting and block the shutdown.
            release_.wait(server_.stopping);
            // Breaks the transfer, so a stalled download can never complete.
            return false;
          });
    });
    server_.start();
    ASSERT_TRUE(register_hub_commands(table_));
    window_->label = "main";
    window_->capability = main_window_capability();
    window_->channels = log_;
  }

  testing::Answer call(const std::string& name, Json args) {
    return testing::call(dispatcher_, window_, name, std::move(args));
  }
  Json download_args(const std::string& path) {
    return {{"release", release_json(path)}, {"onProgress", {{"__channel__", 3}}}};
  }

  // The handler opens stalled_, the test opens release_. A gate does not close again, so one test
  // can stall only one download.
  testing::Gate stalled_, release_;
  std::shared_ptr<testing::ProgressLog> log_ = std::make_shared<testing::ProgressLog>();
  CommandTable table_;
  // Two, so that a stalled download does not hold them all.
  WorkerPool workers_{2};
  Dispatcher dispatcher_{table_, workers_};
  std::shared_ptr<WindowContext> window_ = std::make_shared<WindowContext>();
};

// Indexes from 0 without a gap, the counts only grow, the last message is the whole body,
// and the end marker is the last word.
void expect_ordered_progress(const std::vector<Json>& entries, std::uint64_t size) {
  // At least two messages and the end marker: a single message at the end would not show progress.
  ASSERT_GE(entries.size(), 3u);
  std::uint64_t received = 0;
  // Leaves out the last entry, the end marker, which has no message. With four messages the
  // indexes run 0 to 3 and the marker says 4.
  for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
    EXPECT_EQ(entries[i]["index"], i);
    const auto& message = entries[i]["message"];
    EXPECT_GE(message["received"].get<std::uint64_t>(), received);
    EXPECT_EQ(message["total"], size);
    received = message["received"].get<std::uint64_t>();
  }
  EXPECT_EQ(received, size);
  EXPECT_EQ(entries.back(), (Json{{"end", entries.size() - 1}}));
}

TEST_F(DownloadControlsTest, ProgressIsOrderedEndsWithTheWholeBodyAndStopsAtTheAnswer) {
  auto answer = call("download_installer", download_args("/files/Varnel.exe"));
  ASSERT_TRUE(answer.ok) << answer.error;
  // Read at once, without waiting: whatever belongs to the download must have arrived before its
  // answer.
  auto entries = log_->entries();
  expect_ordered_progress(entries, body_.size());

  // hubctl prints the same messages as JSON lines on standard error.
  auto printed = testing::run_hubctl("download_installer", download_args("/files/Varnel.exe"));
  ASSERT_EQ(printed.exit_code, 0) << printed.err;
  std::vector<Json> lines;
  std::istringstream err(printed.err);
  for (std::string line; std::getline(err, line);) {
    auto parsed = Json::parse(line);
    EXPECT_EQ(parsed["channel"], 3);
    // Without the channel number a line has the same shape as a log entry, so one check serves
    // both.
    parsed.erase("channel");
    lines.push_back(parsed);
  }
  expect_ordered_progress(lines, body_.size());
}

TEST_F(DownloadControlsTest, CancelDuringAStallWritesNothing) {
  auto rid = call("new_download_handle", Json::object()).value;
  auto args = download_args("/files/stall.exe");
  args["rid"] = rid;
  std::promise<testing::Answer> done;
  // The call blocks until the download ends, so it needs a thread of its own while this one
  // cancels.
  std::thread download([&] { done.set_value(call("download_installer", args)); });
  stalled_.wait_open();
  auto cancel = call("cancel_download", {{"rid", rid}});
  EXPECT_TRUE(cancel.ok) << cancel.error;
  // Taken before release_ opens: the server is still silent, so it must be the cancel that ends
  // the download.
  auto answer = done.get_future().get();
  download.join();
  release_.open();
  EXPECT_EQ(answer.error, "Download cancelled");
  EXPECT_FALSE(fs::exists(folder()));
  // A cancelled transfer is not resumed; a second request would show here.
  EXPECT_EQ(server_.requests, 1);
  EXPECT_EQ(log_->entries().back(), (Json{{"end", log_->entries().size() - 1}}));
}

TEST_F(DownloadControlsTest, HandlesStopOnlyTheirOwnDownload) {
  // Cancelled before it starts: nothing goes out.
  auto early = call("new_download_handle", Json::object()).value;
  ASSERT_TRUE(call("cancel_download", {{"rid", early}}).ok);
  auto args = download_args("/files/Varnel.exe");
  args["rid"] = early;
  EXPECT_EQ(call("download_installer", args).error, "Download cancelled");
  EXPECT_EQ(server_.requests, 0);

  // A cancel after the end changes nothing; the file stays.
  auto late = call("new_download_handle", Json::object()).value;
  args["rid"] = late;
  auto finished = call("download_installer", args);
  ASSERT_TRUE(finished.ok) << finished.error;
  EXPECT_TRUE(call("cancel_download", {{"rid", late}}).ok);
  EXPECT_EQ(testing::read_file(finished.value["path"].get<std::string>()), body_);

  // Releasing the handle (as the window going away does) stops its download too.
  auto released = call("new_download_handle", Json::object()).value;
  args = download_args("/files/stall.exe");
  args["rid"] = released;
  // The finished download above left its file here; without this the last check of the folder
  // would see that one.
  fs::remove_all(folder());
  std::promise<testing::Answer> done;
  std::thread download([&] { done.set_value(call("download_installer", args)); });
  stalled_.wait_open();
  // Drops the handles while the download is still using one of them.
  window_->handles.clear();
  EXPECT_EQ(done.get_future().get().error, "Download cancelled");
  download.join();
  release_.open();
  EXPECT_FALSE(fs::exists(folder()));

  struct Bad {
    std::string command;
    Json args;
    std::string error;
  };
  // An unknown handle, a missing key and a value of the wrong type each get their own message. The
  // launch_installer row names a path that is not there, yet the flag is what gets reported.
  const Bad bad[] = {
      {"cancel_download", {{"rid", 999}}, "handle 999 is not a download"},
      {"cancel_download", Json::object(),
       "invalid args `rid` for command `cancel_download`: missing required key"},
      {"download_installer",
       {{"release", release_json("/files/Varnel.exe")}, {"rid", 999}},
       "handle 999 is not a download"},
      {"download_installer",
       {{"release", release_json("/files/Varnel.exe")}, {"onProgress", 5}},
       "invalid args `onProgress` for command `download_installer`: `onProgress` must be a "
       "progress channel, found a number"},
      {"launch_installer",
       {{"path", "/nowhere"}, {"wait", "yes"}},
       "invalid args `wait` for command `launch_installer`: expected a flag, found text"},
  };
  for (const auto& b : bad) {
    EXPECT_EQ(call(b.command, b.args).error, b.error) << b.args.dump();
  }
}

TEST_F(DownloadControlsTest, AHandleAboveThirtyTwoBitsNamesNoOtherHandle) {
  auto near = call("new_download_handle", Json::object()).value.get<std::uint64_t>();
  // Equal to near in the lower 32 bits: for near = 1 this is 4294967297, which would turn back
  // into 1 if cut to 32 bits.
  auto far = near + (std::uint64_t{1} << 32);
  const std::string not_a_download = "handle " + std::to_string(far) + " is not a download";
  EXPECT_EQ(call("cancel_download", {{"rid", far}}).error, not_a_download);
  auto args = download_args("/files/Varnel.exe");
  args["rid"] = far;
  EXPECT_EQ(call("download_installer", args).error, not_a_download);
  // Closing a handle that does not exist is no error, and it must not close the near one.
  EXPECT_TRUE(call("close_handle", {{"rid", far}}).ok);

  // The near handle was neither cancelled nor released: its download runs to the end.
  args["rid"] = near;
  auto finished = call("download_installer", args);
  ASSERT_TRUE(finished.ok) << finished.error;
  EXPECT_EQ(server_.requests, 1);
}

}  // namespace
}  // namespace hub
