/*
 * Forwards a download's byte counts to its channel; a null channel, whether given at construction
 * or left behind by finish, turns both public methods into no-ops.
 */
#include "products/progress_meter.h"

namespace hub {

void ProgressMeter::update(std::uint64_t received, std::optional<std::uint64_t> total) {
  if (channel_ == nullptr) return;
  auto now = std::chrono::steady_clock::now();
  if (last_sent_ && now - *last_sent_ < kInterval) return;
  // Stamped only when a message goes out, so skipped updates do not push the next one back.
  last_sent_ = now;
  send(received, total);
}

void ProgressMeter::finish(std::uint64_t received, std::optional<std::uint64_t> total) {
  if (channel_ == nullptr) return;
  send(received, total);
  // Nothing may follow the last message.
  channel_->end();
  channel_ = nullptr;
}

void ProgressMeter::send(std::uint64_t received, std::optional<std::uint64_t> total) {
  channel_->send({{"received", received}, {"total", total ? Json(*total) : Json(nullptr)}});
}

}  // namespace hub
