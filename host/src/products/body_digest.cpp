#include "products/body_digest.h"

#include <new>

#include "platform/platform.h"

namespace hub {
namespace {

// Handing over in pieces this large keeps the wake-ups few; libcurl's pieces are far smaller.
constexpr std::size_t kHandOverStep = 1024 * 1024;
// Bodies from this size on are worth backing with huge pages.
constexpr std::uint64_t kLargeBody = 8 * 1024 * 1024;

}  // namespace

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
    if (stopping_) return;
    const char* from = base_ + hashed_;
    std::size_t length = handed_over_ - hashed_;
    lock.unlock();
    digest_->update(std::string_view(from, length));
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
    base_ = bytes_.data();
    handed_over_ = bytes_.size();
  }
  changed_.notify_all();
}

void BodyDigest::wait_idle(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [&] { return hashed_ == handed_over_; });
}

bool BodyDigest::set_aside(std::uint64_t size) {
  if (size <= bytes_.capacity()) return true;
  hand_over(true);
  std::unique_lock lock(mutex_);
  wait_idle(lock);
  try {
    bytes_.reserve(static_cast<std::size_t>(size));
  } catch (const std::exception&) {
    return false;
  }
  if (size >= kLargeBody) platform::prefer_huge_pages(bytes_.data(), bytes_.capacity());
  base_ = bytes_.data();
  return true;
}

bool BodyDigest::append(std::string_view chunk) {
  if (chunk.size() > bytes_.capacity() - bytes_.size()) {
    // The buffer is about to move: everything handed over must be hashed first.
    hand_over(true);
    std::unique_lock lock(mutex_);
    wait_idle(lock);
    try {
      bytes_.append(chunk);
    } catch (const std::bad_alloc&) {
      return false;
    }
    base_ = bytes_.data();
  } else {
    bytes_.append(chunk);
  }
  hand_over(false);
  return true;
}

void BodyDigest::start_over() {
  std::unique_lock lock(mutex_);
  wait_idle(lock);
  bytes_.clear();
  base_ = bytes_.data();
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
