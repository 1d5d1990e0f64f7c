// Bands, tile thresholds, the direct filling of the grid and its smoothing.
#include "engine/threshold_grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "engine/engine_memory.h"
#include "tests/engine/literal_model.h"

namespace {

// Checks how an axis is cut into bands, how a tile gets its threshold, and how the grid of
// thresholds is filled and smoothed. Small cases carry results worked out by hand; larger grids
// are compared with the literal model, which counts every tile and block afresh. The filling is
// repeated with several thread counts, since the result must not depend on them. The last test
// covers the condition under which the smoothing may use the grey plane as its scratch.
TEST(Bands, CountFollowsTheLength) {
  const std::pair<int, int> cases[] = {{1, 1},   {100, 1}, {200, 1}, {201, 2}, {250, 2},
                                       {300, 2}, {301, 3}, {400, 3}, {901, 9}, {1000, 9}};
  for (auto [length, count] : cases) EXPECT_EQ(bandCount(length), count) << length;
}

TEST(Bands, WorkedSpans) {
  EXPECT_EQ(bandSpan(250, 0).start, 0);
  EXPECT_EQ(bandSpan(250, 0).end, 199);
  EXPECT_EQ(bandSpan(250, 1).start, 50);
  EXPECT_EQ(bandSpan(250, 1).end, 249);
  // Bands start 100 apart, but the last is pulled back to end at the edge: for 301 it starts at
  // 101 instead of 200 and keeps its full 200 pixels.
  const int starts301[] = {0, 100, 101}, ends301[] = {199, 299, 300};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(bandSpan(301, k).start, starts301[k]);
    EXPECT_EQ(bandSpan(301, k).end, ends301[k]);
  }
  EXPECT_EQ(bandSpan(80, 0).start, 0);
  EXPECT_EQ(bandSpan(80, 0).end, 79);
}

TEST(Bands, CoverEveryAxisWithTilesOf200) {
  for (int length = 1; length <= 1500; ++length) {
    const int count = bandCount(length);
    // Starting at -1 makes the first band begin at 0. Overlaps pass the check below, gaps do not:
    // after a band ending at 199 the next may start at 200 at the latest.
    int covered = -1;
    for (int k = 0; k < count; ++k) {
      const Band b = bandSpan(length, k);
      ASSERT_EQ(b.end - b.start + 1, length < 200 ? length : 200) << length << " band " << k;
      ASSERT_LE(b.start, covered + 1) << "a gap before band " << k << " of " << length;
      covered = b.end;
    }
    ASSERT_EQ(covered, length - 1) << "the last band ends at the edge of " << length;
  }
}

// The last band ends one below INT_MAX, so a sum in int that goes only slightly past the length
// would already overflow.
TEST(Bands, LongestAxisDoesNotOverflow) {
  const int last = bandCount(INT_MAX) - 1;
  EXPECT_EQ(bandSpan(INT_MAX, last).end, INT_MAX - 1);
  EXPECT_EQ(bandSpan(INT_MAX, last).start, INT_MAX - 200);
}

TEST(TileThreshold, SpreadOf20IsFlat) {
  std::uint32_t h[256] = {};
  // Two levels only, so the spread is simply their distance. The global 200 lies far from both,
  // which shows clearly which threshold was taken.
  h[50] = 99;
  h[70] = 1;  // spread 20
  EXPECT_EQ(tileThreshold(h, 100, 200), 200) << "spread 20 takes the global threshold";
  h[70] = 0;
  h[71] = 1;  // spread 21
  EXPECT_EQ(tileThreshold(h, 100, 200), 50) << "spread 21 takes its own Otsu threshold";
}

TEST(FillThresholdGrid, MatchesTilesCountedOneByOne) {
  for (auto [w, h] : {std::pair{80, 60}, std::pair{250, 301}, std::pair{640, 480}}) {
    std::vector<unsigned char> luma(static_cast<std::size_t>(w) * h);
    // Stripes 90 columns wide alternate between a narrow range, 120..126, and a slanted pattern
    // over all byte values, so a tile read at the wrong offset gets a different histogram.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        luma[static_cast<std::size_t>(y) * w + x] =
            static_cast<unsigned char>((x / 90) % 2 ? 120 + (x * y) % 7 : (x + 3 * y) % 256);
    std::vector<unsigned char> grid(static_cast<std::size_t>(bandCount(w)) * bandCount(h));
    // A 250 x 301 plane has 2 x 3 tiles, so 8 threads are more than there are tiles to share.
    for (int threads : {1, 3, 8}) {
      // Cleared for each thread count, or a cell left unfilled would keep the right value from the
      // round before.
      std::fill(grid.begin(), grid.end(), 0);
      const RowWorkersScope workers(threads);
      fillThresholdGrid(luma.data(), w, h, 77, grid.data(), workers.group);
      EXPECT_EQ(grid, literal::thresholdGrid(luma, w, h, 77)) << w << "x" << h << ", " << threads << " threads";
    }
  }
}

using Grid = std::vector<unsigned char>;

Grid smoothed(Grid grid, int cols, int rows) {
  // The scratch starts at -1 instead of 0, so smoothing that relied on zeroed sums would give
  // wrong means. The grid comes in by value and the caller's copy survives for comparison.
  std::vector<std::int32_t> sums(grid.size(), -1);
  boxSmoothGrid(grid.data(), cols, rows, sums.data());
  return grid;
}

TEST(BoxSmoothGrid, WorkedExamples) {
  // 410 / 4 is 102.5 and truncates to 102. With a reach of two cells each way, every block here
  // covers the whole grid, so all four results agree.
  EXPECT_EQ(smoothed({100, 200, 50, 60}, 2, 2), Grid(4, 102)) << "2 x 2: the mean of all four, truncated";
  Grid nine = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(smoothed(nine, 3, 3), Grid(9, 5)) << "3 x 3: the mean of all nine";
  const Grid row = {0, 255, 0, 255, 9};
  EXPECT_EQ(smoothed(row, 5, 1), row) << "one row is left alone";
  EXPECT_EQ(smoothed(row, 1, 5), row) << "one column is left alone";
  Grid six(36);
  for (int i = 0; i < 36; ++i) six[i] = static_cast<unsigned char>(i * 7);
  // The block takes columns 0..2 of rows 0..2, which are cells 0, 1, 2, 6, 7, 8, 12, 13 and 14:
  // 441 / 9 = 49.
  const int corner = (0 + 7 + 14 + 42 + 49 + 56 + 84 + 91 + 98) / 9;
  EXPECT_EQ(smoothed(six, 6, 6)[0], corner) << "6 x 6: the corner averages its clipped 3 x 3 block";
}

TEST(BoxSmoothGrid, MatchesClippedBlockMeans) {
  // At 2 x 7 every block is clipped at both sides, at 5 x 5 only the centre has all 25 cells, and
  // the larger grids add full blocks that slide along.
  for (auto [cols, rows] : {std::pair{2, 7}, std::pair{5, 5}, std::pair{12, 9}, std::pair{31, 4}}) {
    Grid grid(static_cast<std::size_t>(cols) * rows);
    for (std::size_t i = 0; i < grid.size(); ++i) grid[i] = static_cast<unsigned char>((i * 2654435761u) >> 11);
    // Taken before any smoothing, because the model works in place.
    Grid expected = grid;
    literal::smooth(expected.data(), cols, rows);
    EXPECT_EQ(smoothed(grid, cols, rows), expected) << cols << "x" << rows;
  }
}

TEST(BoxSmoothGrid, TheSpentGreyPlaneHoldsTheScratch) {
  // Widths and heights at band edges, where the grid is largest for its plane.
  for (int w : {1, 200, 201, 300, 301, 1000, 1001, 100000}) {
    for (int h : {1, 201, 301, 999}) {
      // A null plane is accepted, so these loops test the sizes; the address matters in the case
      // below.
      EXPECT_TRUE(smoothingScratchFits(nullptr, w, h)) << w << "x" << h;
    }
  }
  // The alignment is forced so that plane + 1 is certain to be unfit for 32-bit sums.
  alignas(4) unsigned char plane[8];
  EXPECT_FALSE(smoothingScratchFits(plane + 1, 201, 201)) << "a misaligned plane is refused";
}

}  // namespace
