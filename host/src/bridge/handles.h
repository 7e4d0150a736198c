#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace hub {

// A handle as the page writes it: any whole number JSON carries, so that a large one is
// never cut down to name another handle.
using Rid = std::uint64_t;

// Something the host keeps for the page between calls (an update offer, downloaded bytes).
class Resource {
 public:
  virtual ~Resource() = default;
};

// One window's handles. Update tasks on worker threads use it concurrently.
class HandleTable {
 public:
  Rid add(std::shared_ptr<Resource> resource);
  bool close(Rid rid);
  std::size_t size() const;
  // The window is going away: everything it held goes with it.
  void clear();

  template <class T>
  std::shared_ptr<T> get(Rid rid) const {
    std::scoped_lock lock(mutex_);
    auto it = resources_.find(rid);
    return it == resources_.end() ? nullptr : std::dynamic_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  Rid next_ = 1;
  std::unordered_map<Rid, std::shared_ptr<Resource>> resources_;
};

}  // namespace hub
