/*
 * Carries messages from any thread to the window's thread through one list under a mutex. The
 * reply and channel classes put their JSON through script_safe_json before pushing it.
 */
#include "shell/answer_queue.h"

#include "shell/web_message.h"

namespace hub {

void AnswerQueue::push(std::string message) {
  bool first;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    // Read under the lock together with the push, so of several threads pushing at once only one
    // sees the list empty and wakes the window.
    first = messages_.empty();
    messages_.push_back(std::move(message));
  }
  // Outside the lock: waking may take the window's thread a while.
  if (first) wake_();
}

std::vector<std::string> AnswerQueue::take_all() {
  std::lock_guard lock(mutex_);
  // Leaves the list empty, which is what makes the next push wake the window again.
  return std::exchange(messages_, {});
}

void AnswerQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  messages_.clear();
}

void QueuedReply::resolve(Json result) {
  queue_->push(script_safe_json(reply_message(id_, true, std::move(result))));
}

void QueuedReply::reject(std::string error) {
  queue_->push(script_safe_json(reply_message(id_, false, Json(std::move(error)))));
}

void QueuedChannelSink::channel_message(std::uint64_t channel, std::uint64_t index, Json message) {
  queue_->push(script_safe_json(channel_progress_message(channel, index, std::move(message))));
}

void QueuedChannelSink::channel_end(std::uint64_t channel, std::uint64_t index) {
  queue_->push(script_safe_json(channel_end_message(channel, index)));
}

}  // namespace hub
