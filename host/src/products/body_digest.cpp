/*
 * Collects a body in memory while a second thread hashes it. The owner appends bytes and moves
 * handed_over_ forward; the hasher follows with hashed_, and one condition variable signals both
 * ways. The digest is complete only after finish_hex has handed over the remainder and the two
 * counts meet.
 */
#include "products/body_digest.h"

#include <algorithm>

namespace hub {
namespace {

// Handing over in pieces this large keeps the wake-ups few; libcurl's pieces are far smaller.
constexpr std::size_t kHandOverStep = 1024 * 1024;

}  // namespace

// The thread is the last member, so everything run() touches exists before it starts.
BodyDigest::BodyDigest(Sha256Factory sha256)
    : sha256_(std::move(sha256)), digest_(sha256_()), hasher_([this] { run(); }) {}

BodyDigest::~BodyDigest() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  hasher_.join();
}

void BodyDigest::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || hashed_ < handed_over_; });
    // Stopping wins over waiting bytes, so destruction does not hash the rest.
    if (stopping_) return;
    auto place = bytes_.place(hashed_);
    // Stays within one block: with 8 MiB blocks, 7 MiB hashed and 9 MiB handed over, this pass
    // takes 1 MiB and the next takes the other.
    std::size_t length = std::min(handed_over_ - hashed_, place.room);
    // Hashing runs unlocked so that the owner can go on appending; hashed_ moves only afterwards,
    // which keeps wait_idle waiting until the digest is no longer in use.
    lock.unlock();
    digest_->update(std::string_view(place.data, length));
    lock.lock();
    hashed_ += length;
    changed_.notify_all();
  }
}

void BodyDigest::hand_over(bool all) {
  std::size_t waiting = bytes_.size() - handed_over_;
  if (waiting == 0 || (!all && waiting < kHandOverStep)) return;
  {
    std::lock_guard lock(mutex_);
    handed_over_ = bytes_.size();
  }
  changed_.notify_all();
}

void BodyDigest::wait_idle(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [&] { return hashed_ == handed_over_; });
}

bool BodyDigest::set_aside(std::uint64_t size) {
  if (size <= bytes_.capacity()) return true;
  std::lock_guard lock(mutex_);
  return bytes_.set_aside(size);
}

bool BodyDigest::append(std::string_view chunk) {
  if (chunk.size() > bytes_.capacity() - bytes_.size()) {
    // A new block joins the list the hasher reads.
    std::lock_guard lock(mutex_);
    if (!bytes_.append(chunk)) return false;
  } else {
    // The chunk fits the blocks already there, so the list stays as it is and no lock is needed.
    bytes_.append(chunk);
  }
  hand_over(false);
  return true;
}

void BodyDigest::start_over() {
  std::unique_lock lock(mutex_);
  // The hasher may be reading a block without the lock, so the blocks may go only once it is idle.
  wait_idle(lock);
  bytes_.clear();
  handed_over_ = hashed_ = 0;
  digest_ = sha256_();
}

std::string BodyDigest::finish_hex() {
  hand_over(true);
  std::unique_lock lock(mutex_);
  wait_idle(lock);
  return digest_->finish_hex();
}

}  // namespace hub
