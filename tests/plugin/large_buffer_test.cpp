// The pixel blocks of a call and the same blocks as the engine's plain pair:
// every size usable to its last byte, huge-page aligned where it is mapped, and
// an impossible size refused instead of wrapping.
#include "plugin/large_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__linux__)
#  include <sys/mman.h>
#endif

namespace {

// A byte that depends on the block and on the place in it, so that a block
// shorter than asked, or two blocks sharing memory, shows as a wrong byte.
unsigned char mark(std::size_t at, int block) {
  return static_cast<unsigned char>((at * 131 + at / 4096 + block * 71) & 255);
}

// Offsets to write and read back: every page start, and the last byte.
std::vector<std::size_t> probes(std::size_t bytes) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < bytes; i += 4096) at.push_back(i);
  if (bytes > 0) at.push_back(bytes - 1);
  return at;
}

#if defined(__linux__)
bool pageMapped(const unsigned char* page) {
  unsigned char resident = 0;
  const auto start = reinterpret_cast<std::uintptr_t>(page) & ~std::uintptr_t{4095};
  return mincore(reinterpret_cast<void*>(start), 4096, &resident) == 0;
}
#endif

TEST(LargeBuffer, ThePlainPairServesSmallAndMappedSizes) {
  const std::size_t sizes[] = {0, 1000, std::size_t{4} << 20, (std::size_t{40} << 20) + 123};
  for (std::size_t bytes : sizes) {
    // Two blocks of the size at once: each holds its own bytes to its end.
    unsigned char* blocks[2];
    for (int b = 0; b < 2; ++b) {
      blocks[b] = static_cast<unsigned char*>(allocateLargeBlock(bytes));
      ASSERT_NE(blocks[b], nullptr) << bytes;
    }
    EXPECT_NE(blocks[0], blocks[1]) << "distinct blocks, also for 0 bytes";
    for (int b = 0; b < 2; ++b) {
      for (std::size_t at : probes(bytes)) blocks[b][at] = mark(at, b);
    }
    for (int b = 0; b < 2; ++b) {
      for (std::size_t at : probes(bytes)) ASSERT_EQ(blocks[b][at], mark(at, b)) << bytes << " at " << at;
    }
#if defined(__linux__)
    const bool mapped = bytes >= (std::size_t{40} << 20);
    if (mapped) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(blocks[0]) % (std::size_t{2} << 20), 0u)
          << "on a huge page: " << bytes;
    }
#endif
    for (unsigned char* block : blocks) {
      releaseLargeBlock(block, bytes);
#if defined(__linux__)
      if (mapped) {
        EXPECT_FALSE(pageMapped(block)) << "a mapped block goes back whole: its first page";
        EXPECT_FALSE(pageMapped(block + bytes - 1)) << "and its last";
      }
#endif
    }
  }
}

TEST(LargeBuffer, AnImpossibleSizeIsRefused) {
  const std::size_t huge = std::numeric_limits<std::size_t>::max() - 100;
  EXPECT_EQ(allocateLargeBlock(huge), nullptr);
  EXPECT_EQ(allocateLargeBuffer(huge), nullptr);
}

}  // namespace
