#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "bridge/channel.h"

namespace hub {

// Sends {"received": n, "total": n or null} on a download's progress channel: at most one
// message every 100 ms while bytes arrive, so a fast transfer does not flood the page, and
// always a last one when the body is complete.
class ProgressMeter {
 public:
  explicit ProgressMeter(Channel* channel) : channel_(channel) {}

  void update(std::uint64_t received, std::optional<std::uint64_t> total);
  void finish(std::uint64_t received, std::optional<std::uint64_t> total);

 private:
  void send(std::uint64_t received, std::optional<std::uint64_t> total);

  static constexpr std::chrono::milliseconds kInterval{100};
  Channel* channel_;
  std::optional<std::chrono::steady_clock::time_point> last_sent_;
};

}  // namespace hub
