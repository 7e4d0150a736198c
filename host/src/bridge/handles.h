#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace hub {

// Something the host keeps for the page between calls (an update offer, downloaded bytes).
class Resource {
 public:
  virtual ~Resource() = default;
};

// One window's handles. Update tasks on worker threads use it concurrently.
class HandleTable {
 public:
  std::uint32_t add(std::shared_ptr<Resource> resource);
  bool close(std::uint32_t rid);
  std::size_t size() const;
  // The window is going away: everything it held goes with it.
  void clear();

  template <class T>
  std::shared_ptr<T> get(std::uint32_t rid) const {
    std::scoped_lock lock(mutex_);
    auto it = resources_.find(rid);
    return it == resources_.end() ? nullptr : std::dynamic_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::uint32_t next_ = 1;
  std::unordered_map<std::uint32_t, std::shared_ptr<Resource>> resources_;
};

}  // namespace hub
