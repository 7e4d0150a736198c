#include "products/body_bytes.h"

#include <algorithm>
#include <new>

#include "platform/platform.h"

namespace hub {
namespace {

// Blocks from this size on are worth backing with huge pages, whose size on x86-64 this is.
constexpr std::size_t kLargeBlock = 8 * 1024 * 1024;
constexpr std::size_t kHugePage = 2 * 1024 * 1024;

}  // namespace

bool BodyBytes::add_block(std::size_t capacity) {
  Block block;
  try {
    // Left unwritten, so pages set aside cost nothing until the bytes arrive.
    const std::align_val_t alignment{capacity >= kLargeBlock ? kHugePage
                                                             : alignof(std::max_align_t)};
    block.data = {static_cast<char*>(::operator new[](capacity, alignment)), {alignment}};
    blocks_.reserve(blocks_.size() + 1);
  } catch (const std::bad_alloc&) {
    return false;
  }
  block.capacity = capacity;
  if (capacity >= kLargeBlock) platform::prefer_huge_pages(block.data.get(), capacity);
  blocks_.push_back(std::move(block));
  capacity_ += capacity;
  return true;
}

bool BodyBytes::set_aside(std::uint64_t size) {
  if (size <= capacity_) return true;
  return add_block(static_cast<std::size_t>(size - capacity_));
}

bool BodyBytes::append(std::string_view chunk) {
  // All the room first, so that running out leaves the bytes as they were.
  while (capacity_ - size_ < chunk.size()) {
    if (!add_block(kGrowthStep)) return false;
  }
  // Blocks fill in order, each to its end.
  while (!chunk.empty()) {
    auto& block = blocks_[filling_];
    if (block.used == block.capacity) {
      ++filling_;
      continue;
    }
    std::size_t piece = std::min(chunk.size(), block.capacity - block.used);
    std::copy_n(chunk.data(), piece, block.data.get() + block.used);
    block.used += piece;
    size_ += piece;
    chunk.remove_prefix(piece);
  }
  return true;
}

void BodyBytes::clear() {
  blocks_.clear();
  filling_ = size_ = capacity_ = 0;
}

std::vector<std::string_view> BodyBytes::pieces() const {
  std::vector<std::string_view> out;
  out.reserve(blocks_.size());
  for (const auto& block : blocks_) {
    if (block.used != 0) out.emplace_back(block.data.get(), block.used);
  }
  return out;
}

bool BodyBytes::drain(const std::function<bool(std::string_view)>& take) {
  bool taken = true;
  for (auto& block : blocks_) {
    for (std::size_t offset = 0; taken && offset < block.used; offset += kDrainStep) {
      char* piece = block.data.get() + offset;
      std::size_t length = std::min(kDrainStep, block.used - offset);
      taken = take(std::string_view(piece, length));
      platform::release_pages(piece, length);
    }
    if (!taken) break;
  }
  clear();
  return taken;
}

BodyBytes::Place BodyBytes::place(std::size_t offset) const {
  for (const auto& block : blocks_) {
    if (offset < block.capacity) return {block.data.get() + offset, block.capacity - offset};
    offset -= block.capacity;
  }
  return {nullptr, 0};
}

}  // namespace hub
