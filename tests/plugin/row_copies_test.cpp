// The row copies: the byte rule at every width around the 16-pixel step of the
// shuffling path, and not one byte written outside the row on either side.
#include "plugin/row_copies.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace {

// As long as one 16-pixel step of 4-byte pixels (16 x 4 = 64), so a whole stray step right beside
// the row still lands in the guard and is noticed.
constexpr std::size_t kGuard = 64;
constexpr unsigned char kSentinel = 0xA5;

// The row itself starts at offset kGuard, with a guard of equal size on each side.
std::vector<unsigned char> guarded(std::size_t bytes) {
  return std::vector<unsigned char>(bytes + 2 * kGuard, kSentinel);
}

// A failed ASSERT here ends only this helper; the calling test still goes on to compare its
// pixels.
void expectGuardsIntact(const std::vector<unsigned char>& buffer, std::size_t bytes, std::uint32_t width) {
  for (std::size_t i = 0; i < kGuard; ++i) {
    ASSERT_EQ(buffer[i], kSentinel) << "width " << width << ": written before the row";
    ASSERT_EQ(buffer[kGuard + bytes + i], kSentinel) << "width " << width << ": written past the row";
  }
}

std::vector<std::uint32_t> widths() {
  std::vector<std::uint32_t> w;
  for (std::uint32_t n = 0; n <= 70; ++n) w.push_back(n);  // every tail, up to four steps and more
  // Long rows with tails of 15, 0, 0 and 1 pixels: 1024 is 64 steps of 16 and 6000 is 375.
  for (std::uint32_t n : {1023u, 1024u, 6000u, 6001u}) w.push_back(n);
  return w;
}

TEST(RowCopies, InReversesEachPixelAndClearsByteThree) {
  for (std::uint32_t width : widths()) {
    std::vector<unsigned char> row(3 * static_cast<std::size_t>(width));
    // Neighbouring bytes differ, so a wrong order shows. Pixel 0 is 3, 10, 17 and must come out as
    // 17, 10, 3, 0.
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<unsigned char>(i * 7 + 3);
    const std::size_t bytes = 4 * static_cast<std::size_t>(width);
    // The sentinel fill is not zero, so byte three passes only if the copy really writes a 0
    // there.
    std::vector<unsigned char> work = guarded(bytes);
    copyRowIn(row.data(), work.data() + kGuard, width);
    expectGuardsIntact(work, bytes, width);
    for (std::uint32_t c = 0; c < width; ++c) {
      const unsigned char* px = work.data() + kGuard + 4 * c;
      ASSERT_EQ(px[0], row[3 * c + 2]) << "width " << width << " pixel " << c;
      ASSERT_EQ(px[1], row[3 * c + 1]) << "width " << width << " pixel " << c;
      ASSERT_EQ(px[2], row[3 * c]) << "width " << width << " pixel " << c;
      ASSERT_EQ(px[3], 0) << "width " << width << " pixel " << c;
    }
  }
}

TEST(RowCopies, OutRestoresTheHostOrderAndIgnoresByteThree) {
  for (std::uint32_t width : widths()) {
    std::vector<unsigned char> work(4 * static_cast<std::size_t>(width));
    // Pixel 0 is 5, 18, 31, 44 and must come out as 31, 18, 5. The 44 in byte three must not reach
    // the row.
    for (std::size_t i = 0; i < work.size(); ++i) work[i] = static_cast<unsigned char>(i * 13 + 5);
    const std::size_t bytes = 3 * static_cast<std::size_t>(width);
    std::vector<unsigned char> row = guarded(bytes);
    copyRowOut(work.data(), row.data() + kGuard, width);
    expectGuardsIntact(row, bytes, width);
    for (std::uint32_t c = 0; c < width; ++c) {
      const unsigned char* out = row.data() + kGuard + 3 * c;
      ASSERT_EQ(out[0], work[4 * c + 2]) << "width " << width << " pixel " << c;
      ASSERT_EQ(out[1], work[4 * c + 1]) << "width " << width << " pixel " << c;
      ASSERT_EQ(out[2], work[4 * c]) << "width " << width << " pixel " << c;
    }
  }
}

}  // namespace
