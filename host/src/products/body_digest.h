#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/sha256.h"
#include "products/body_bytes.h"

namespace hub {

// A download's body held in memory, hashed on a thread of its own as it grows, so that the
// digest costs the transfer almost nothing on a machine with a second core.
//
// The hasher reads only bytes already handed over and the owner writes only past them; the
// blocks never move, and the list of them changes only under the lock.
class BodyDigest {
 public:
  explicit BodyDigest(Sha256Factory sha256);
  ~BodyDigest();
  BodyDigest(const BodyDigest&) = delete;
  BodyDigest& operator=(const BodyDigest&) = delete;

  // Sets aside room for a body of this size; false when it cannot be had at once.
  bool set_aside(std::uint64_t size);
  // false when memory runs out; the bytes so far stay as they were.
  bool append(std::string_view chunk);
  // Drops the bytes and the digest so far.
  void start_over();

  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  // The memory held for the body, filled or not.
  std::size_t capacity() const { return bytes_.capacity(); }

  // Waits for the hasher, then gives the digest (64 lower-case hex digits) and the bytes.
  std::string finish_hex();
  BodyBytes take_bytes() { return std::move(bytes_); }

 private:
  void run();
  void hand_over(bool all);
  void wait_idle(std::unique_lock<std::mutex>& lock);

  Sha256Factory sha256_;
  BodyBytes bytes_;

  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_.
  std::size_t handed_over_ = 0;
  std::size_t hashed_ = 0;
  bool stopping_ = false;
  std::unique_ptr<Sha256> digest_;

  std::thread hasher_;
};

}  // namespace hub
