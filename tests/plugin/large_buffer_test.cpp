// The pixel blocks of a call and the same blocks as the engine's plain pair:
// every size usable to its last byte, huge-page aligned where it is mapped, and
// an impossible size refused instead of wrapping.
#include "plugin/large_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

namespace {

TEST(LargeBuffer, ThePlainPairServesSmallAndMappedSizes) {
  const std::size_t sizes[] = {0, 1000, std::size_t{4} << 20, (std::size_t{40} << 20) + 123};
  for (std::size_t bytes : sizes) {
    auto* block = static_cast<unsigned char*>(allocateLargeBlock(bytes));
    ASSERT_NE(block, nullptr) << bytes;
    if (bytes > 0) {
      std::memset(block, 0xA5, bytes);
      EXPECT_EQ(block[bytes - 1], 0xA5) << bytes;
    }
#if defined(__linux__)
    if (bytes >= (std::size_t{40} << 20)) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % (std::size_t{2} << 20), 0u) << "on a huge page: " << bytes;
    }
#endif
    releaseLargeBlock(block, bytes);
  }
}

TEST(LargeBuffer, AnImpossibleSizeIsRefused) {
  const std::size_t huge = std::numeric_limits<std::size_t>::max() - 100;
  EXPECT_EQ(allocateLargeBlock(huge), nullptr);
  EXPECT_EQ(allocateLargeBuffer(huge), nullptr);
}

}  // namespace
