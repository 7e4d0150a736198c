#pragma once

#include <functional>
#include <mutex>
#include <utility>

namespace hub {

// Set once from any thread to end a running download. A fetcher that blocks in a wait
// registers a wake-up with `watch`, so a stalled transfer still ends at once.
class CancelFlag {
 public:
  // While a Watch lives, the flag's cancel runs its wake-up (once, on the cancelling thread).
  class Watch {
   public:
    Watch() = default;
    Watch(Watch&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
    Watch& operator=(Watch&& other) noexcept {
      if (this != &other) {
        if (flag_ != nullptr) flag_->unwatch();
        flag_ = std::exchange(other.flag_, nullptr);
      }
      return *this;
    }
    ~Watch() {
      if (flag_ != nullptr) flag_->unwatch();
    }

   private:
    friend class CancelFlag;
    explicit Watch(const CancelFlag* flag) : flag_(flag) {}
    const CancelFlag* flag_ = nullptr;
  };

  void cancel() {
    std::scoped_lock lock(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
    if (wake_) wake_();
  }

  bool cancelled() const {
    std::scoped_lock lock(mutex_);
    return cancelled_;
  }

  // One watcher at a time; a flag already set runs the wake-up before this returns.
  [[nodiscard]] Watch watch(std::function<void()> wake) const {
    std::scoped_lock lock(mutex_);
    wake_ = std::move(wake);
    if (cancelled_) wake_();
    return Watch(this);
  }

 private:
  void unwatch() const {
    std::scoped_lock lock(mutex_);
    wake_ = nullptr;
  }

  mutable std::mutex mutex_;
  bool cancelled_ = false;
  mutable std::function<void()> wake_;
};

}  // namespace hub
