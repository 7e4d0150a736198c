/*
 * Makes an asynchronous command look like a plain function call to a test. The call is dispatched
 * with a reply object tied to a promise, and the caller blocks on the matching future until the
 * command resolves or rejects. Channel messages take a separate path into a sink, which stores
 * them as JSON under a mutex.
 */
#pragma once

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/dispatcher.h"

namespace hub::testing {

// Collects a call's single answer.
struct Answer {
  bool ok = false;
  Json value;
  std::string error;
};

class CapturingReply final : public Reply {
 public:
  // The promise is only referenced, so it must outlive the reply. It can be set once: a second
  // answer would throw std::future_error.
  explicit CapturingReply(std::promise<Answer>& promise) : promise_(promise) {}
  void resolve(Json result) override { promise_.set_value({true, std::move(result), {}}); }
  void reject(std::string error) override { promise_.set_value({false, {}, std::move(error)}); }

 private:
  std::promise<Answer>& promise_;
};

class RecordingSink final : public ChannelSink {
 public:
  void channel_message(std::uint64_t channel, std::uint64_t index, Json message) override {
    std::scoped_lock lock(mutex);
    events.push_back({{"channel", channel}, {"index", index}, {"message", std::move(message)}});
  }
  // The end record has "end" in place of "index" and "message", which is how a reader tells the
  // two kinds apart.
  void channel_end(std::uint64_t channel, std::uint64_t index) override {
    std::scoped_lock lock(mutex);
    events.push_back({{"channel", channel}, {"end", index}});
  }
  std::mutex mutex;
  std::vector<Json> events;
};

// Dispatches one call and waits for its answer, whichever thread gives it.
inline Answer call(Dispatcher& dispatcher, const std::shared_ptr<WindowContext>& window,
                   const std::string& name, Json args) {
  std::promise<Answer> promise;
  auto future = promise.get_future();
  dispatcher.dispatch(window, name, std::move(args), std::make_unique<CapturingReply>(promise));
  return future.get();
}

}  // namespace hub::testing
