#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

namespace hub {

// A body held in memory as blocks that never move once made. Growing adds a block of a fixed
// size, so nothing is copied on the way and the room beyond the bytes stays under one block,
// where doubling one buffer would at times hold twice the body.
class BodyBytes {
 public:
  static constexpr std::size_t kGrowthStep = 8 * 1024 * 1024;

  // Makes room for this many bytes in all, in one block; false when it cannot be had.
  bool set_aside(std::uint64_t size);
  // false when memory runs out; the bytes so far stay as they were.
  bool append(std::string_view chunk);
  void clear();

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The bytes set aside, filled or not.
  std::size_t capacity() const { return capacity_; }
  // The bytes in order, one piece per block.
  std::vector<std::string_view> pieces() const;

  static constexpr std::size_t kDrainStep = 8 * 1024 * 1024;
  // Hands the bytes to `take` in order, at most kDrainStep at a time, and gives each piece's
  // pages back to the system once taken: a body copied into a file then lends the file cache
  // its own pages, where copying it whole needs as many again, pages the system may have to
  // find and map first. Stops at the first piece `take` refuses (false). Empty afterwards.
  bool drain(const std::function<bool(std::string_view)>& take);

  // The block holding byte `offset` and how far into it that byte lies; for a reader that
  // walks the bytes while they grow.
  struct Place {
    const char* data;
    std::size_t room;  // bytes from `data` to the block's end
  };
  Place place(std::size_t offset) const;

 private:
  // Large blocks start on a huge-page boundary, so every 2 MiB of them can be one page.
  struct AlignedDelete {
    std::align_val_t alignment;
    void operator()(char* data) const { ::operator delete[](data, alignment); }
  };
  struct Block {
    std::unique_ptr<char[], AlignedDelete> data;
    std::size_t capacity = 0;
    std::size_t used = 0;
  };
  bool add_block(std::size_t capacity);

  std::vector<Block> blocks_;
  std::size_t filling_ = 0;  // the first block with room
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace hub
