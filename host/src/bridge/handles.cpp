/*
 * Keeps one window's resources under numbers handed out in rising order, with one mutex around
 * each operation.
 */
#include "bridge/handles.h"

namespace hub {

Rid HandleTable::add(std::shared_ptr<Resource> resource) {
  std::scoped_lock lock(mutex_);
  // Not reset by close or clear, so a stale handle does not come to name a newer resource.
  Rid rid = next_++;
  resources_.emplace(rid, std::move(resource));
  return rid;
}

bool HandleTable::close(Rid rid) {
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
