// The WebView2 window's plain parts: which addresses count as the page, how calls are read,
// and how answers travel from worker threads to the window's thread.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "bridge/dispatcher.h"
#include "shell/answer_queue.h"
#include "shell/download_path.h"
#include "shell/page_origin.h"
#include "shell/web_message.h"

namespace hub {
namespace {

TEST(PageOrigin, OriginOfAnAddress) {
  struct Case {
    const char* url;
    std::optional<std::string> origin;
  };
  const Case cases[] = {
      {"http://halvane-hub.localhost/index.html", "http://halvane-hub.localhost"},
      {"http://halvane-hub.localhost", "http://halvane-hub.localhost"},
      {"HTTP://Halvane-Hub.LOCALHOST/x", "http://halvane-hub.localhost"},
      {"http://halvane-hub.localhost:80/library", "http://halvane-hub.localhost"},
      {"http://halvane-hub.localhost:8080/", "http://halvane-hub.localhost:8080"},
      {"https://example.com:443?q", "https://example.com"},
      {"http://halvane-hub.localhost.example.com/", "http://halvane-hub.localhost.example.com"},
      {"http://[::1]:1420/", "http://[::1]:1420"},
      {"http://[::1]/", "http://[::1]"},
      {"http://halvane-hub.localhost@example.com/", std::nullopt},
      {"http://user:pw@halvane-hub.localhost/", std::nullopt},
      {"http://halvane-hub.localhost:8x/", std::nullopt},
      {"http://halvane-hub]:1:2/", std::nullopt},
      {"http://[::1/", std::nullopt},
      {"http://halvane-hub.localhost:/", "http://halvane-hub.localhost"},
      {"http:///index.html", std::nullopt},
      {"about:blank", std::nullopt},
      {"halvane-hub.localhost/index.html", std::nullopt},
      {"://halvane-hub.localhost/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(origin_of_url(c.url), c.origin) << c.url;
}

// Frame and origin both have to fit: a child frame showing the page's own address is refused, and
// so is another scheme or port. A blob address of the page is refused here although navigation to
// it is allowed.
TEST(PageOrigin, CallsOnlyFromTheTopFrameOfThePage) {
  struct Case {
    Frame frame;
    const char* source;
    bool accepted;
  };
  const Case cases[] = {
      {Frame::Top, "http://halvane-hub.localhost/index.html", true},
      {Frame::Top, "http://halvane-hub.localhost/library?x=1#y", true},
      {Frame::Child, "http://halvane-hub.localhost/index.html", false},
      {Frame::Top, "https://halvane-hub.localhost/index.html", false},
      {Frame::Top, "http://halvane-hub.localhost:1420/", false},
      {Frame::Top, "http://halvane-hub.localhost.example.com/", false},
      {Frame::Top, "http://halvane-hub.localhost@example.com/", false},
      {Frame::Top, "blob:http://halvane-hub.localhost/0a1b", false},
      {Frame::Top, "about:blank", false},
      {Frame::Top, "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(accepts_calls_from(c.frame, c.source, kLocalPageOrigin), c.accepted) << c.source;
  }
}

// A blob address is judged by the origin inside it; about:blank stays although it has no origin.
TEST(PageOrigin, NavigationStaysInTheWindowOnlyForThePage) {
  struct Case {
    const char* url;
    bool stays;
  };
  const Case cases[] = {
      {"http://halvane-hub.localhost/index.html", true},
      {"http://halvane-hub.localhost/library", true},
      {"blob:http://halvane-hub.localhost/5d1f-22", true},
      {"about:blank", true},
      {"https://account.example.com/sign-in", false},
      {"http://halvane-hub.localhost.example.com/", false},
      {"blob:https://example.com/5d1f", false},
      {"file:///C:/Windows/win.ini", false},
      {"javascript:alert(1)", false},
      {"data:text/html,hi", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(navigation_stays_in_window(c.url, kLocalPageOrigin), c.stays) << c.url;
  }
}

// The path loses its query and fragment, and becomes "/" when the address has none. nullopt stands
// for another origin, not for a missing file.
TEST(PageOrigin, PathOfAPageRequest) {
  struct Case {
    const char* url;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"http://halvane-hub.localhost/index.html", "/index.html"},
      {"http://halvane-hub.localhost/assets/index-3f2a.js?v=1#top", "/assets/index-3f2a.js"},
      {"http://halvane-hub.localhost", "/"},
      {"http://halvane-hub.localhost?x", "/"},
      {"http://halvane-hub.localhost:80/library", "/library"},
      {"http://halvane-hub.localhost.example.com/index.html", std::nullopt},
      {"https://halvane-hub.localhost/index.html", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(page_request_path(c.url, kLocalPageOrigin), c.path) << c.url;
}

TEST(PageCall, ReadsCallsAndRefusesEverythingElse) {
  auto call = parse_page_call(R"({"id":"d1:3","cmd":"get_platform","args":{"a":[1]}})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->id, "d1:3");
  EXPECT_EQ(call->command, "get_platform");
  EXPECT_EQ(call->args, Json::parse(R"({"a":[1]})"));

  // args may be left out and then reads as an empty object, while id and cmd are required and have
  // to be strings.
  auto bare = parse_page_call(R"({"id":"d1:4","cmd":"get_app_version"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->args, Json::object());

  for (const char* text : {"", "null", "[]", "\"call\"", "{", R"({"cmd":"get_platform"})",
                           R"({"id":7,"cmd":"get_platform"})", R"({"id":"1"})",
                           R"({"id":"1","cmd":["get_platform"]})"}) {
    EXPECT_FALSE(parse_page_call(text)) << text;
  }
}

// Stands in for the window's thread: woken by the queue, it takes what is there.
class Window {
 public:
  // The callback only counts and notifies; take empties the queue later, on its own thread. It
  // captures this, so the window has to outlive any push that can wake it.
  Window()
      : queue_(std::make_shared<AnswerQueue>([this] {
          std::lock_guard lock(mutex_);
          ++wakes_;
          woken_.notify_all();
        })) {}

  std::shared_ptr<AnswerQueue> queue() { return queue_; }

  // Takes messages until `count` have arrived, as the window would on each wake.
  std::vector<Json> take(std::size_t count) {
    std::vector<Json> taken;
    // Starts at 0 so that wakes from before the call count too, and an early push cannot leave
    // take waiting.
    std::size_t seen_wakes = 0;
    while (taken.size() < count) {
      {
        std::unique_lock lock(mutex_);
        // The count decides, not the notification, so one sent before the wait or a spurious
        // wake-up does no harm. There is no timeout: take blocks for good if fewer than count
        // messages come.
        woken_.wait(lock, [&] { return wakes_ > seen_wakes; });
        seen_wakes = wakes_;
      }
      // The wake count was noted before the queue is emptied, so a wake arriving in between is
      // still new to the next pass. Batches are kept whole, so the result may hold more than count
      // messages.
      for (auto& text : queue_->take_all()) taken.push_back(Json::parse(text));
    }
    return taken;
  }

  std::size_t wakes() {
    std::lock_guard lock(mutex_);
    return wakes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  std::size_t wakes_ = 0;
  // Declared last, so mutex_, woken_ and wakes_ exist before the callback that uses them is handed
  // over.
  std::shared_ptr<AnswerQueue> queue_;
};

TEST(AnswerQueue, EveryMessageArrivesOnceInEachSendersOrder) {
  Window window;
  constexpr int kSenders = 4;
  constexpr int kEach = 300;
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&window, s] {
      for (int i = 0; i < kEach; ++i) window.queue()->push(Json{{"s", s}, {"i", i}}.dump());
    });
  }
  auto taken = window.take(kSenders * kEach);
  for (auto& sender : senders) sender.join();
  // take stops once it has 1200 messages. A message delivered twice would be in its last batch or
  // still queued, and this makes it count in the size check.
  for (auto& text : window.queue()->take_all()) taken.push_back(Json::parse(text));

  ASSERT_EQ(taken.size(), std::size_t{kSenders * kEach});
  std::map<int, int> next;
  for (const auto& message : taken) {
    int s = message["s"];
    // next starts at 0 for a new sender, so sender 2 has to bring i = 0, then 1, up to 299,
    // whatever arrives from others in between.
    EXPECT_EQ(message["i"].get<int>(), next[s]++) << "sender " << s;
  }
  // Woken per batch, not per message: never more often than there were messages.
  EXPECT_GE(window.wakes(), 1u);
  EXPECT_LE(window.wakes(), taken.size());
}

TEST(AnswerQueue, AClosedWindowGetsNothingAndIsNotWoken) {
  Window window;
  window.queue()->push("1");
  window.queue()->close();
  // Read after the close, so only the second push could change it. Message "1" was never taken,
  // and the empty take_all shows that closing drops what is waiting as well.
  const auto wakes = window.wakes();
  window.queue()->push("2");
  EXPECT_TRUE(window.queue()->take_all().empty());
  EXPECT_EQ(window.wakes(), wakes);
}

// A call read from the page's text, dispatched, and answered from a worker with progress
// messages on the way: the window receives the page's messages in the channel's order, and
// the answer after them.
TEST(AnswerQueue, CallsAnsweredOnWorkersReachTheWindowAsPageMessages) {
  CommandTable table;
  ASSERT_TRUE(table.add(
      "count", {.runs_on = RunsOn::Worker, .handler = [](CallContext& context) -> ErrorOr<Json> {
                  // The channel is found through the call's args: {"__channel__":9} under onEvent
                  // gives the 9 in the messages checked below.
                  auto channel = TRY(context.channel("onEvent"));
                  for (int i = 0; i < 3; ++i) channel->send(Json{{"n", i}});
                  channel->end();
                  return Json("counted \u00fc");
                }}));
  ASSERT_TRUE(table.add(
      "fails", {.handler = [](CallContext&) -> ErrorOr<Json> { return fail("it went wrong"); }}));
  WorkerPool workers(2);
  Dispatcher dispatcher(table, workers);
  Window window;
  auto context = std::make_shared<WindowContext>();
  // The third call names a command that is neither listed here nor in the table, and still has to
  // get a reply.
  context->capability = {"count", "fails"};
  context->channels = std::make_shared<QueuedChannelSink>(window.queue());

  for (const char* text : {R"({"id":"d:1","cmd":"count","args":{"onEvent":{"__channel__":9}}})",
                           R"({"id":"d:2","cmd":"fails"})", R"({"id":"d:3","cmd":"nothing"})"}) {
    auto call = parse_page_call(text);
    ASSERT_TRUE(call) << text;
    dispatcher.dispatch(context, call->command, std::move(call->args),
                        std::make_unique<QueuedReply>(window.queue(), call->id));
  }
  // Three progress messages, one channel end and three replies make 7.
  auto taken = window.take(7);
  std::vector<Json> channel;
  // Replies are looked up by id, since the calls may finish in any order; channel messages keep
  // their order of arrival, which is checked.
  std::map<std::string, Json> replies;
  for (const auto& message : taken) {
    if (message["kind"] == "channel") channel.push_back(message);
    if (message["kind"] == "reply") replies[message["id"]] = message;
  }
  ASSERT_EQ(channel.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(channel[i], channel_progress_message(9, i, Json{{"n", i}}));
  }
  // The end carries the next number after progress messages 0, 1 and 2.
  EXPECT_EQ(channel[3], channel_end_message(9, 3));
  EXPECT_EQ(replies["d:1"], reply_message("d:1", true, Json("counted \u00fc")));
  EXPECT_EQ(replies["d:2"], reply_message("d:2", false, Json("it went wrong")));
  EXPECT_EQ(replies["d:3"]["ok"], false);
}

TEST(AnswerQueue, TextForThePageIsPlainAscii) {
  auto text = script_safe_json(Json("\u00fc \u2028 \xff"));
  // Compared as unsigned char, because a signed char holds bytes from 0x80 up as negative numbers,
  // which would pass.
  EXPECT_TRUE(std::ranges::all_of(text, [](unsigned char c) { return c < 0x80; })) << text;
  // Escaping must keep the value, except that the lone byte 0xff, which is not valid UTF-8, comes
  // back as U+FFFD.
  EXPECT_EQ(Json::parse(text), Json("\u00fc \u2028 \ufffd"));
}

// The support log is saved as the page names it, never over an earlier file, and never
// outside the Downloads folder whatever the name says.
TEST(DownloadDestination, NeverOverwritesAndStaysInTheFolder) {
  auto folder = std::filesystem::temp_directory_path() /
                ("hub-downloads-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(folder);
  for (const char8_t* name :
       {u8"log.json", u8"log (1).json", u8"README", u8"Gr\u00fc\u00dfe.json"}) {
    // A path made from char8_t is read as UTF-8 whatever the system's narrow encoding is.
    std::ofstream(folder / name) << "x";
  }
  struct Case {
    const char* suggested;  // UTF-8, as the web view's name arrives
    const char8_t* saved_as;
  };
  // A taken name gets the first free number before its extension: log.json and log (1).json exist,
  // so log (2).json is next. Folders are cut off at either kind of slash, and when no usable name
  // is left, as for ".." or a trailing backslash, the file is called download.
  const Case cases[] = {
      {"halvane-support-1.json", u8"halvane-support-1.json"},
      {"log.json", u8"log (2).json"},
      {"README", u8"README (1)"},
      {"Gr\u00fc\u00dfe.json", u8"Gr\u00fc\u00dfe (1).json"},
      {"\u4e2d\u6587.txt", u8"\u4e2d\u6587.txt"},
      {"..\\..\\evil.exe", u8"evil.exe"},
      {"../log.json", u8"log (2).json"},
      {"C:\\Users\\x\\", u8"download"},
      {"..", u8"download"},
      {"", u8"download"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(download_destination(folder, c.suggested), folder / c.saved_as) << c.suggested;
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace hub
