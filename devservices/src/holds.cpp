#include "holds.h"

#include <chrono>

namespace devservices {

void Holds::hold(const std::string& path) {
  std::scoped_lock lock(mutex_);
  held_.insert(path);
}

void Holds::release_all() {
  {
    std::scoped_lock lock(mutex_);
    held_.clear();
  }
  released_.notify_all();
}

void Holds::wait_if_held(const std::string& path, const std::atomic<bool>& stopping) {
  std::unique_lock lock(mutex_);
  if (!held_.contains(path)) return;
  ++waiting_;
  // Stopping sets a flag without a notice, so the wait looks at it now and then.
  while (held_.contains(path) && !stopping) {
    released_.wait_for(lock, std::chrono::milliseconds(100));
  }
  --waiting_;
}

Json Holds::describe() const {
  std::scoped_lock lock(mutex_);
  return Json{{"held", Json(std::vector<std::string>(held_.begin(), held_.end()))},
              {"waiting", waiting_}};
}

}  // namespace devservices
