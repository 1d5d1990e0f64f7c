// Plain model of the tone mapping, the oracle of the engine tests. Test thread only.
#include "tests/engine/literal_model.h"

#include <algorithm>
#include <cstddef>

#include "engine/histogram_stats.h"
#include "engine/threshold_grid.h"
#include "engine/tone_surface.h"
#include "engine/tone_table.h"

namespace literal {

// Computes the expected output for the engine tests in small steps that read top to bottom. The
// run in toneMap takes the grey plane and the black and white levels from the untouched image,
// chooses one threshold per tile, and spreads these over the pixels with the same blend that
// enlarges the tone table. Each pixel's threshold then picks the row of the surface through which
// its three colour bytes go. No state outlives a call, but the steps in toneMap depend on their
// order, because the grey plane is later overwritten with thresholds.
void channelLevels(const unsigned char* work, int width, int height, int* black, int* white) {
  std::uint32_t h[3][256] = {};
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  for (std::size_t i = 0; i < pixels; ++i) {
    for (int ch = 0; ch < 3; ++ch) ++h[ch][work[4 * i + ch]];
  }
  // A level counts only once more than 0.5 % of the pixels lie at or beyond it: with 1000 pixels
  // the clip is 5, so the sixth darkest pixel sets the low level. Below 200 pixels the clip is 0
  // and a single pixel is enough.
  const std::uint32_t clip = static_cast<std::uint32_t>(pixels) / 200;
  int low[3], high[3];
  for (int ch = 0; ch < 3; ++ch) {
    // The fallback when the walk over 0..24 never passes the clip. With 230 on the other side,
    // black stays within 0..25 and white within 230..255, so the two cannot meet.
    low[ch] = 25;
    std::uint32_t sum = 0;
    for (int k = 0; k <= 24; ++k) {
      sum += h[ch][k];
      if (sum > clip) {
        low[ch] = k;
        break;
      }
    }
    high[ch] = 230;
    sum = 0;
    for (int k = 255; k >= 231; --k) {
      sum += h[ch][k];
      if (sum > clip) {
        high[ch] = k;
        break;
      }
    }
  }
  // The widest range over the channels wins, so one shared pair of levels serves all three. Lows
  // of 12, 7 and 25 give black 7.
  int b = std::min({low[0], low[1], low[2]});
  int w = std::max({high[0], high[1], high[2]});
  if (b <= 2) b = 0;
  if (w >= 253) w = 255;
  *black = b;
  *white = w;
}

void resample(const unsigned char* src, int srcCols, int srcRows, unsigned char* out, int dstCols, int dstRows) {
  for (int i = 0; i < dstRows; ++i) {
    // Positions are 10-bit fixed point: the upper bits name the source row, the lower ten the
    // fraction towards the next. Since i < dstRows, sr stays below srcRows. For 2 rows stretched
    // to 4, i = 1 gives 512, which is row 0 and halfway.
    const std::int64_t rowPos = (std::int64_t{i} * 1024 * srcRows) / dstRows;
    const int sr = static_cast<int>(rowPos >> 10);
    const std::int32_t fy = static_cast<std::int32_t>(rowPos & 1023);
    const unsigned char* upper = src + static_cast<std::size_t>(sr) * srcCols;
    // The last row is its own lower neighbour, so the blend holds its value and reads nothing past
    // the source.
    const unsigned char* lower = sr < srcRows - 1 ? upper + srcCols : upper;
    for (int j = 0; j < dstCols; ++j) {
      const std::int64_t colPos = (std::int64_t{j} * 1024 * srcCols) / dstCols;
      const int sc = static_cast<int>(colPos >> 10);
      const std::int32_t fx = static_cast<std::int32_t>(colPos & 1023);
      const std::int32_t e = upper[sc], g = lower[sc];
      const std::int32_t f = sc < srcCols - 1 ? upper[sc + 1] : e;
      const std::int32_t hh = sc < srcCols - 1 ? lower[sc + 1] : g;
      // The four weights add up to 1024 * 1024, so the sum is at most 255 * 2^20 and fits 32 bits.
      // The shift truncates: 10 and 20 blended halfway give 15, 0 and 1 give 0.
      out[static_cast<std::size_t>(i) * dstCols + j] = static_cast<unsigned char>(
          ((1024 - fy) * (1024 - fx) * e + (1024 - fy) * fx * f + fy * (1024 - fx) * g + fy * fx * hh) >> 20);
    }
  }
}

void smooth(unsigned char* grid, int gridCols, int gridRows) {
  if (gridCols == 1 || gridRows == 1) return;
  // The means must read unsmoothed cells. Without this copy, cells already written would leak into
  // the blocks of their right and lower neighbours.
  const std::vector<unsigned char> before(grid, grid + static_cast<std::size_t>(gridCols) * gridRows);
  for (int r = 0; r < gridRows; ++r) {
    for (int c = 0; c < gridCols; ++c) {
      int sum = 0, count = 0;
      for (int y = std::max(r - 2, 0); y <= std::min(r + 2, gridRows - 1); ++y) {
        for (int x = std::max(c - 2, 0); x <= std::min(c + 2, gridCols - 1); ++x) {
          sum += before[static_cast<std::size_t>(y) * gridCols + x];
          ++count;
        }
      }
      // Dividing by the cells really visited keeps the edges from darkening: a corner of a large
      // grid has 9 cells, an inner cell 25.
      grid[static_cast<std::size_t>(r) * gridCols + c] = static_cast<unsigned char>(sum / count);
    }
  }
}

std::vector<unsigned char> thresholdGrid(const std::vector<unsigned char>& luma, int width, int height,
                                         int globalThreshold) {
  const int cols = bandCount(width), rows = bandCount(height);
  std::vector<unsigned char> grid(static_cast<std::size_t>(cols) * rows);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      // Both ends of a band are inclusive, hence the <= in the loops and the + 1 in the pixel
      // count. Neighbouring bands may overlap, so a pixel can count in several tiles.
      const Band rb = bandSpan(height, r), cb = bandSpan(width, c);
      std::uint32_t h[256] = {};
      for (int y = rb.start; y <= rb.end; ++y) {
        for (int x = cb.start; x <= cb.end; ++x) ++h[luma[static_cast<std::size_t>(y) * width + x]];
      }
      const std::uint32_t n = static_cast<std::uint32_t>((cb.end - cb.start + 1) * (rb.end - rb.start + 1));
      grid[static_cast<std::size_t>(r) * cols + c] = static_cast<unsigned char>(
          histogramSpread(h, n) <= 20 ? globalThreshold : otsuThreshold(h, static_cast<int>(n)));
    }
  }
  return grid;
}

std::vector<unsigned char> toneMap(std::vector<unsigned char> work, int width, int height, Options options) {
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  std::vector<unsigned char> luma(pixels);
  for (std::size_t i = 0; i < pixels; ++i) {
    luma[i] = static_cast<unsigned char>((work[4 * i] + work[4 * i + 1] + work[4 * i + 2]) / 3);
  }
  int black = 0, white = 255;
  // Needs the image before the final loop rewrites its colour bytes.
  channelLevels(work.data(), width, height, &black, &white);
  std::uint32_t h[256] = {};
  for (unsigned char v : luma) ++h[v];
  int global = otsuThreshold(h, static_cast<int>(pixels));

  // A copy, because the stretch below rewrites the entries and the stored table must stay as it is
  // for the next run.
  std::vector<unsigned char> table(BaseToneTable, BaseToneTable + kToneTableBytes);
  if (black != 0 || white != 255) {
    unsigned char map[256];
    buildLevelsMap(black, white, map);
    for (unsigned char& e : table) e = map[e];
    // Flat tiles receive the global threshold after this mapping, while the other tiles keep the
    // Otsu threshold of the unmapped grey plane.
    global = map[global];
  }
  std::vector<unsigned char> surface(65536);
  resample(table.data(), 64, 64, surface.data(), 256, 256);

  std::vector<unsigned char> grid = thresholdGrid(luma, width, height, global);
  const int cols = bandCount(width), rows = bandCount(height);
  if (options.smoothGrid) smooth(grid.data(), cols, rows);
  // From here luma holds a threshold for each pixel instead of its grey level, so the tile
  // histograms must be finished before this call.
  resample(grid.data(), cols, rows, luma.data(), width, height);
  for (std::size_t i = 0; i < pixels; ++i) {
    // The threshold selects a row of 256 bytes and the colour byte the column: threshold 2 and
    // byte 10 read surface[522]. Byte 3 is left alone.
    const unsigned char* curve = &surface[std::size_t{luma[i]} * 256];
    for (int ch = 0; ch < 3; ++ch) work[4 * i + ch] = curve[work[4 * i + ch]];
  }
  return work;
}

}  // namespace literal
