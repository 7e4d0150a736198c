#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/channel.h"
#include "bridge/dispatcher.h"

namespace hub {

// Answers and progress messages leave worker threads here; the window's thread takes them
// and hands them to the web view, which may only be called there. `wake` runs on the pushing
// thread when the queue turns non-empty, so the window is woken once per batch.
class AnswerQueue {
 public:
  explicit AnswerQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

  void push(std::string message);
  std::vector<std::string> take_all();
  // The window is going away: later messages are dropped and nothing is woken.
  void close();

 private:
  std::mutex mutex_;
  std::vector<std::string> messages_;
  bool closed_ = false;
  std::function<void()> wake_;
};

// A call's answer, queued as a reply message for the page.
class QueuedReply final : public Reply {
 public:
  QueuedReply(std::shared_ptr<AnswerQueue> queue, std::string id)
      : queue_(std::move(queue)), id_(std::move(id)) {}
  void resolve(Json result) override;
  void reject(std::string error) override;

 private:
  std::shared_ptr<AnswerQueue> queue_;
  std::string id_;
};

class QueuedChannelSink final : public ChannelSink {
 public:
  explicit QueuedChannelSink(std::shared_ptr<AnswerQueue> queue) : queue_(std::move(queue)) {}
  void channel_message(std::uint64_t channel, std::uint64_t index, Json message) override;
  void channel_end(std::uint64_t channel, std::uint64_t index) override;

 private:
  std::shared_ptr<AnswerQueue> queue_;
};

}  // namespace hub
