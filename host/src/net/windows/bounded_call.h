#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/cancel_flag.h"

namespace hub {

enum class BoundedEnd { Done, TimedOut, Cancelled };

template <class T>
struct Bounded {
  BoundedEnd end = BoundedEnd::Done;
  std::optional<T> value;  // when Done
};

// Runs a system call that cannot be stopped (a name lookup, a proxy detection) on a thread of
// its own and waits for it at most `limit`, or until a cancel. A late call finishes on its
// thread and its answer is dropped, so `work` must own everything it uses.
template <class T, class Work>
Bounded<T> run_bounded(Work work, std::chrono::milliseconds limit, const CancelFlag* cancel) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable ended;
    bool cancelled = false;
    std::optional<T> value;
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, work = std::move(work)]() mutable {
    T value = work();
    std::scoped_lock lock(shared->mutex);
    shared->value = std::move(value);
    shared->ended.notify_all();
  }).detach();

  CancelFlag::Watch watch;
  if (cancel != nullptr) {
    watch = cancel->watch([shared] {
      std::scoped_lock lock(shared->mutex);
      shared->cancelled = true;
      shared->ended.notify_all();
    });
  }
  std::unique_lock lock(shared->mutex);
  // Not the flag itself: its wake-up holds the flag's lock while it takes this one.
  bool ended = shared->ended.wait_for(
      lock, limit, [&] { return shared->value.has_value() || shared->cancelled; });
  if (shared->value) return {BoundedEnd::Done, std::move(shared->value)};
  return {ended ? BoundedEnd::Cancelled : BoundedEnd::TimedOut, std::nullopt};
}

}  // namespace hub
