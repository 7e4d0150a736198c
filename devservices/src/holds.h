#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

#include "json.h"

namespace devservices {

// Requests for a held path wait before they are answered, until the hold is released or the
// services stop: a test can then act while the Hub is known to be inside that call.
class Holds {
 public:
  void hold(const std::string& path);
  void release_all();
  void wait_if_held(const std::string& path, const std::atomic<bool>& stopping);
  Json describe() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::set<std::string> held_;
  int waiting_ = 0;
};

}  // namespace devservices
