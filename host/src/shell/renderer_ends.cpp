/*
 * Chooses reload or stop by the time since the previous end; exactly 30 s still reloads.
 */
#include "shell/renderer_ends.h"

namespace hub {

RendererEnds::Action RendererEnds::on_unexpected_end(Clock::time_point now) {
  const bool soon_after = last_ && now - *last_ < kWindow;
  last_ = now;
  return soon_after ? Action::Stop : Action::Reload;
}

}  // namespace hub
