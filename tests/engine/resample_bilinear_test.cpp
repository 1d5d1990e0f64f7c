// The 10-bit bilinear resampler: worked examples, and the four-product blend of
// every sample over a table of shapes.
#include "engine/resample_bilinear.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/engine/literal_model.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Checks resampleBilinear first on inputs small enough to work out by hand, then against
// literal::resample on larger shapes. Most calls go through this helper, which takes rows before
// columns and swaps them for the engine, whose order is columns first. It fills the output with
// 0xEE beforehand, so a sample that was never written differs from nearly any expected value.
Bytes resampled(const Bytes& src, int srcRows, int srcCols, int dstRows, int dstCols) {
  // Exactly sized buffers, so the sanitizers see any byte read or written outside.
  Bytes out(static_cast<std::size_t>(dstRows) * dstCols, 0xEE);
  resampleBilinear(src.data(), srcCols, srcRows, out.data(), dstCols, dstRows);
  return out;
}

// Two cells stretched to four are sampled at 0, 0.5, 1 and 1.5. The second sample shows the
// truncation; the last has no right neighbour and repeats the final cell.
TEST(ResampleBilinear, TruncatesHalfwayBlends) {
  EXPECT_EQ(resampled({0, 1}, 1, 2, 1, 4), (Bytes{0, 0, 1, 1})) << "halfway between 0 and 1 is 0";
  EXPECT_EQ(resampled({10, 20}, 1, 2, 1, 4), (Bytes{10, 15, 20, 20})) << "halfway between 10 and 20 is 15";
  EXPECT_EQ(resampled({10, 20}, 2, 1, 4, 1), (Bytes{10, 15, 20, 20})) << "the same down a column";
}

TEST(ResampleBilinear, HoldsTheLastColumnInsteadOfExtrapolating) {
  // The single output row sits at source row 0, so only the first 0, 255 pair matters: 127.5
  // becomes 127, and position 1.5 stays at 255.
  EXPECT_EQ(resampled({0, 255, 0, 255}, 2, 2, 1, 4), (Bytes{0, 127, 255, 255}));
}

TEST(ResampleBilinear, OneCellFillsAnySize) {
  for (auto [rows, cols] : {std::pair{1, 1}, std::pair{7, 3}, std::pair{1, 5000}, std::pair{300, 1}}) {
    EXPECT_EQ(resampled({42}, 1, 1, rows, cols), Bytes(static_cast<std::size_t>(rows) * cols, 42));
  }
}

// At equal sizes every position is a whole cell with fraction 0, so the blend must return each
// byte exactly.
TEST(ResampleBilinear, OwnSizeCopies) {
  Bytes grid(13 * 17);
  for (std::size_t i = 0; i < grid.size(); ++i) grid[i] = static_cast<unsigned char>(i * 97 + 3);
  EXPECT_EQ(resampled(grid, 13, 17, 13, 17), grid);
}

TEST(ResampleBilinear, EmptyDestinationWritesNothing) {
  unsigned char out[4] = {1, 2, 3, 4};
  const unsigned char src[4] = {9, 9, 9, 9};
  // The first call has no columns, the second no rows; either alone must stop all writing.
  resampleBilinear(src, 2, 2, out, 0, 2);
  resampleBilinear(src, 2, 2, out, 2, 0);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{1, 2, 3, 4}));
}

struct Shape {
  int srcRows, srcCols, dstRows, dstCols;
  const char* why;
};

TEST(ResampleBilinear, MatchesTheFourProductBlend) {
  const Shape shapes[] = {
      {64, 64, 256, 256, "the tone surface"},
      {3, 4, 301, 401, "a tile grid to an image that the grid does not divide"},
      {2, 2, 201, 300, "the smallest smoothed grid"},
      {1, 3, 5, 299, "one grid row: every image row the same"},
      {4, 1, 399, 80, "one grid column"},
      {2, 21, 3, 2048, "exactly one chunk of columns"},
      {2, 21, 3, 2049, "one column past a chunk"},
      {3, 50, 4, 5001, "several chunks"},
      {40, 30, 7, 9, "shrinking, where runs of one column meet"},
      {5, 7, 5, 7, "own size"},
  };
  for (const Shape& s : shapes) {
    Bytes src(static_cast<std::size_t>(s.srcRows) * s.srcCols);
    // The multiplier scatters the bits of i, so neighbouring cells differ irregularly and a wrong
    // neighbour or weight is unlikely to go unnoticed.
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
    Bytes expected(static_cast<std::size_t>(s.dstRows) * s.dstCols);
    // The model takes columns before rows, the helper below rows before columns.
    literal::resample(src.data(), s.srcCols, s.srcRows, expected.data(), s.dstCols, s.dstRows);
    EXPECT_EQ(resampled(src, s.srcRows, s.srcCols, s.dstRows, s.dstCols), expected) << s.why;
  }
}

}  // namespace
