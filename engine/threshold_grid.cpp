// Bands, tile thresholds and the smoothing of the tile grid. Called on the
// driver's thread; the rows of tiles of the direct count run on the run's
// workers too, each tile counted by one of them.
#include "engine/threshold_grid.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/engine_memory.h"
#include "engine/histogram_stats.h"
#include "engine/level_counts.h"
#include "engine/parallel_rows.h"

int bandCount(int length) {
  if (length <= kTileSize) return 1;
  return length / kTileStep - 1 + (length % kTileStep != 0 ? 1 : 0);
}

Band bandSpan(int length, int k) {
  // In 64 bits: the last band's nominal end passes INT_MAX on the longest axes.
  const long long start = static_cast<long long>(kTileStep) * k;
  if (start + kTileSize - 1 < length) {
    return Band{static_cast<int>(start), static_cast<int>(start + kTileSize - 1)};
  }
  return Band{length - kTileSize > 0 ? length - kTileSize : 0, length - 1};
}

int ownTileThreshold(const std::uint32_t* histogram, std::uint32_t n) {
  if (histogramSpread(histogram, n) <= kFlatSpread) return kUseGlobalThreshold;
  return otsuThreshold(histogram, static_cast<int>(n));
}

void fillThresholdGrid(const unsigned char* luma, int width, int height, int globalThreshold, unsigned char* grid,
                       RowWorkers* workers) {
  const int gridCols = bandCount(width);
  parallelRows(workers, bandCount(height), [=](int bandBegin, int bandEnd, int) {
    std::uint32_t histogram[kLevels];
    for (int r = bandBegin; r < bandEnd; ++r) {
      const Band rows = bandSpan(height, r);
      for (int c = 0; c < gridCols; ++c) {
        const Band cols = bandSpan(width, c);
        std::memset(histogram, 0, sizeof histogram);
        const PlaneRect rect{static_cast<std::size_t>(cols.start), static_cast<std::size_t>(cols.end) + 1,
                             static_cast<std::size_t>(rows.start), static_cast<std::size_t>(rows.end) + 1};
        addLevelCounts(luma, static_cast<std::size_t>(width), rect, histogram);
        const auto n = static_cast<std::uint32_t>((cols.end - cols.start + 1) * (rows.end - rows.start + 1));
        grid[static_cast<std::size_t>(r) * gridCols + c] =
            static_cast<unsigned char>(tileThreshold(histogram, n, globalThreshold));
      }
    }
  });
}

namespace {

// Sum of the cells in rows r0..r1 and columns c0..c1 from the integral table,
// where an index of -1 counts as 0.
std::int32_t blockSum(const std::int32_t* sums, int cols, int r0, int r1, int c0, int c1) {
  auto at = [&](int r, int c) -> std::int32_t {
    return (r < 0 || c < 0) ? 0 : sums[static_cast<std::size_t>(r) * cols + c];
  };
  return at(r1, c1) - at(r0 - 1, c1) - at(r1, c0 - 1) + at(r0 - 1, c0 - 1);
}

// Integral image: sums[r][c] is the sum of rows 0..r and columns 0..c. Its
// largest value, 255 per cell, stays far below 2^31 for any grid the engine
// makes (one cell per 100 x 100 pixels of an image under 2^31 pixels).
void integrate(const unsigned char* grid, int cols, int rows, std::int32_t* sums) {
  for (int r = 0; r < rows; ++r) {
    std::int32_t rowSum = 0;
    for (int c = 0; c < cols; ++c) {
      const std::size_t i = static_cast<std::size_t>(r) * cols + c;
      rowSum += grid[i];
      sums[i] = rowSum + (r > 0 ? sums[i - cols] : 0);
    }
  }
}

}  // namespace

bool smoothingScratchFits(const void* plane, int width, int height) {
  const int cols = bandCount(width), rows = bandCount(height);
  if (cols <= 1 || rows <= 1) return true;  // not smoothed: no scratch needed
  if (reinterpret_cast<std::uintptr_t>(plane) % alignof(std::int32_t) != 0) return false;
  const std::size_t cells = static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows);
  return cells <= static_cast<std::size_t>(width) * static_cast<std::size_t>(height) / sizeof(std::int32_t);
}

void boxSmoothGrid(unsigned char* grid, int gridCols, int gridRows, std::int32_t* sums) {
  if (gridCols <= 1 || gridRows <= 1) return;
  integrate(grid, gridCols, gridRows, sums);
  // Every new value comes from the table of the unsmoothed grid, so writing the
  // grid in place cannot feed one new value into another.
  for (int r = 0; r < gridRows; ++r) {
    const int r0 = r - 2 > 0 ? r - 2 : 0;
    const int r1 = r + 2 < gridRows - 1 ? r + 2 : gridRows - 1;
    for (int c = 0; c < gridCols; ++c) {
      const int c0 = c - 2 > 0 ? c - 2 : 0;
      const int c1 = c + 2 < gridCols - 1 ? c + 2 : gridCols - 1;
      const std::int32_t area = (r1 - r0 + 1) * (c1 - c0 + 1);
      grid[static_cast<std::size_t>(r) * gridCols + c] =
          static_cast<unsigned char>(blockSum(sums, gridCols, r0, r1, c0, c1) / area);
    }
  }
}
