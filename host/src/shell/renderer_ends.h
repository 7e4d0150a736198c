#pragma once

#include <chrono>
#include <optional>

namespace hub {

// What the shell does when the web view's rendering process ends unexpectedly: the first end
// reloads the page; a second one soon after means the page cannot live, and the Hub stops
// instead of reloading for ever.
class RendererEnds {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kWindow{30};

  enum class Action { Reload, Stop };

  Action on_unexpected_end(Clock::time_point now);

 private:
  std::optional<Clock::time_point> last_;
};

}  // namespace hub
