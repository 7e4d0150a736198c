#include "bridge/handles.h"

namespace hub {

std::uint32_t HandleTable::add(std::shared_ptr<Resource> resource) {
  std::scoped_lock lock(mutex_);
  std::uint32_t rid = next_++;
  resources_.emplace(rid, std::move(resource));
  return rid;
}

bool HandleTable::close(std::uint32_t rid) {
  std::scoped_lock lock(mutex_);
  return resources_.erase(rid) > 0;
}

std::size_t HandleTable::size() const {
  std::scoped_lock lock(mutex_);
  return resources_.size();
}

void HandleTable::clear() {
  std::scoped_lock lock(mutex_);
  resources_.clear();
}

}  // namespace hub
