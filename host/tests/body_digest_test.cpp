#include "products/body_digest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <vector>

#include "crypto/sha256.h"

namespace hub {
namespace {

std::string one_shot(std::string_view bytes) {
  auto digest = make_sha256();
  digest->update(bytes);
  return digest->finish_hex();
}

// Bytes that differ at every position, so a piece hashed twice, skipped or read from a moved
// buffer changes the digest.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
  return bytes;
}

std::string joined(const BodyBytes& bytes) {
  std::string out;
  for (auto piece : bytes.pieces()) out += piece;
  return out;
}

struct Case {
  const char* name;
  std::uint64_t set_aside;  // 0: nothing set aside, the buffer grows as pieces arrive
  std::vector<std::size_t> chunks;
};

TEST(BodyDigest, DigestAndBytesMatchTheWholeBodyHoweverItArrives) {
  const std::size_t kMiB = 1024 * 1024;
  const Case cases[] = {
      {"empty", 0, {}},
      {"one small piece", 0, {100}},
      {"growing buffer, many moves", 0, std::vector<std::size_t>(300, 16 * 1024 + 3)},
      {"set aside exactly", 9 * kMiB, std::vector<std::size_t>(9 * 16, 64 * 1024)},
      {"more than was set aside", 2 * kMiB, std::vector<std::size_t>(5, kMiB - 1)},
      {"pieces larger than a hand-over", 12 * kMiB, {3 * kMiB + 1, 5 * kMiB, 7, 4 * kMiB - 8}},
      {"pieces across blocks", 0, {BodyBytes::kGrowthStep - 3, 10, 2 * BodyBytes::kGrowthStep + 1}},
      {"past what was set aside, across blocks",
       3 * kMiB + 5,
       {3 * kMiB, BodyBytes::kGrowthStep + 9, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t total = 0;
    for (auto size : c.chunks) total += size;
    std::string expected = pattern(total);

    BodyDigest body(make_sha256);
    if (c.set_aside != 0) {
      EXPECT_TRUE(body.set_aside(c.set_aside));
    }
    std::size_t at = 0;
    for (auto size : c.chunks) {
      ASSERT_TRUE(body.append(std::string_view(expected).substr(at, size)));
      at += size;
    }
    EXPECT_EQ(body.size(), total);
    EXPECT_EQ(body.finish_hex(), one_shot(expected));
    EXPECT_EQ(joined(body.take_bytes()), expected);
  }
}

TEST(BodyDigest, StartingOverForgetsEverythingBefore) {
  std::string first = pattern(3 * 1024 * 1024);
  std::string second = pattern(2 * 1024 * 1024 + 5).substr(5);
  BodyDigest body(make_sha256);
  body.set_aside(first.size());
  body.append(first);
  body.start_over();
  EXPECT_TRUE(body.empty());
  for (std::size_t at = 0; at < second.size(); at += 70000) {
    body.append(std::string_view(second).substr(at, 70000));
  }
  EXPECT_EQ(body.finish_hex(), one_shot(second));
  EXPECT_EQ(joined(body.take_bytes()), second);
}

// Without a length the body cannot be set aside at once; growing must not reach for twice
// what has arrived, or a large installer would need double its size in memory.
TEST(BodyDigest, ABodyOfUnknownSizeGrowsInFixedSteps) {
  static_assert(BodyBytes::kGrowthStep <= 64 * 1024 * 1024);
  const std::size_t kMiB = 1024 * 1024;
  const std::string piece = pattern(64 * 1024);
  for (std::size_t size : {std::size_t{100}, 16 * kMiB + 1, 24 * kMiB + 1}) {
    SCOPED_TRACE(size);
    BodyDigest body(make_sha256);
    for (std::size_t at = 0; at < size; at += piece.size()) {
      ASSERT_TRUE(body.append(std::string_view(piece).substr(0, size - at)));
    }
    ASSERT_EQ(body.size(), size);
    EXPECT_LT(body.capacity() - size, BodyBytes::kGrowthStep);
  }
  // A known length is set aside exactly.
  BodyDigest known(make_sha256);
  ASSERT_TRUE(known.set_aside(16 * kMiB + 1));
  EXPECT_EQ(known.capacity(), 16 * kMiB + 1);
}

// A huge page can only back a 2 MiB range that starts on its boundary; a block that starts
// elsewhere loses its first and last huge page to small ones.
TEST(BodyDigest, LargeBlocksStartOnAHugePageBoundary) {
  const std::size_t kMiB = 1024 * 1024;
  BodyBytes bytes;
  ASSERT_TRUE(bytes.set_aside(16 * kMiB));
  ASSERT_TRUE(bytes.append(pattern(16 * kMiB + 1)));  // the last byte makes a growth block
  for (std::size_t offset : {std::size_t{0}, 16 * kMiB}) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bytes.place(offset).data) % (2 * kMiB), 0u)
        << offset;
  }
}

// Each piece's pages go back once it is taken, and only whole pages inside it: a block off the
// page grid shares its first and last page with other memory.
TEST(BodyBytes, DrainHandsOverEveryByteInOrderAndEmpties) {
  const std::size_t kMiB = 1024 * 1024;
  const std::size_t step = BodyBytes::kDrainStep;
  const struct {
    const char* name;
    std::uint64_t set_aside;
    std::size_t size;
  } cases[] = {
      {"one block of several steps, a short last one", 3 * step + 4097, 3 * step + 4097},
      {"a small block off the page grid, then growth blocks", 5 * kMiB + 13, 2 * step + 77},
      {"growth blocks only", 0, step + 1},
      {"nothing", 0, 0},
  };
  for (const auto& c : cases) {
    BodyBytes bytes;
    ASSERT_TRUE(bytes.set_aside(c.set_aside)) << c.name;
    auto body = pattern(c.size);
    ASSERT_TRUE(bytes.append(body)) << c.name;
    std::string taken;
    bool each_within_step = true;
    EXPECT_TRUE(bytes.drain([&](std::string_view piece) {
      each_within_step = each_within_step && !piece.empty() && piece.size() <= step;
      taken += piece;
      return true;
    })) << c.name;
    EXPECT_TRUE(each_within_step) << c.name;
    EXPECT_TRUE(taken == body) << c.name;
    EXPECT_TRUE(bytes.empty()) << c.name;
    EXPECT_EQ(bytes.capacity(), 0u) << c.name;
  }
}

TEST(BodyBytes, DrainStopsAtTheFirstPieceRefused) {
  BodyBytes bytes;
  ASSERT_TRUE(bytes.append(pattern(3 * BodyBytes::kDrainStep)));
  int offered = 0;
  EXPECT_FALSE(bytes.drain([&](std::string_view) { return ++offered < 2; }));
  EXPECT_EQ(offered, 2);
  EXPECT_TRUE(bytes.empty());
}

// Resident memory of this process in bytes, where the system tells it: Linux's own count, which
// a Windows build under Wine would read for the emulator, not for itself.
std::optional<std::uint64_t> resident_bytes() {
#ifdef __linux__
  std::ifstream statm("/proc/self/statm");
  std::uint64_t total = 0, resident = 0;
  if (!(statm >> total >> resident)) return std::nullopt;
  return resident * 4096;
#else
  return std::nullopt;
#endif
}

TEST(BodyBytes, DrainGivesThePagesBackWhileTheBodyIsStillHeld) {
  if (!resident_bytes()) GTEST_SKIP() << "no resident-memory count on this system";
  const std::size_t size = 8 * BodyBytes::kDrainStep;
  BodyBytes bytes;
  ASSERT_TRUE(bytes.set_aside(size));
  ASSERT_TRUE(bytes.append(pattern(size)));
  std::vector<std::uint64_t> resident;
  bytes.drain([&](std::string_view) {
    resident.push_back(*resident_bytes());
    return true;
  });
  ASSERT_EQ(resident.size(), 8u);
  // Before the last piece, the seven taken are gone: most of the body, whatever else moved.
  EXPECT_LT(resident.back() + 5 * BodyBytes::kDrainStep, resident.front());
}

}  // namespace
}  // namespace hub
