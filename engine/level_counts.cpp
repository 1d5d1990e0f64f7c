// Byte-plane histograms (see level_counts.h). Any thread, on its own histogram.
#include "engine/level_counts.h"

#include <cstring>

namespace {

constexpr int kCopies = kCountCopies;
// Rectangles narrower than the plane are walked down a column of short rows,
// a stride the hardware does not fetch ahead by itself; asking for a row this
// far ahead hides the wait for memory.
constexpr std::size_t kPrefetchRows = 6;

inline void prefetch(const unsigned char* p) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

struct SplitCounts {
  std::uint32_t copy[kCopies][256];
};

void countRow(const unsigned char* row, std::size_t n, SplitCounts* counts) {
  std::size_t x = 0;
  for (; x + kCopies <= n; x += kCopies) {
    ++counts->copy[0][row[x]];
    ++counts->copy[1][row[x + 1]];
    ++counts->copy[2][row[x + 2]];
    ++counts->copy[3][row[x + 3]];
  }
  for (; x < n; ++x) ++counts->copy[0][row[x]];
}

}  // namespace

void addLevelCounts(const unsigned char* plane, std::size_t stride, PlaneRect rect, std::uint32_t* histogram) {
  if (rect.x1 <= rect.x0 || rect.y1 <= rect.y0) return;
  SplitCounts counts;
  std::memset(&counts, 0, sizeof counts);
  const std::size_t width = rect.x1 - rect.x0;
  for (std::size_t y = rect.y0; y < rect.y1; ++y) {
    const unsigned char* row = plane + y * stride + rect.x0;
    if (width < stride && y + kPrefetchRows < rect.y1) {
      const unsigned char* ahead = row + kPrefetchRows * stride;
      for (std::size_t x = 0; x < width; x += 64) prefetch(ahead + x);
      prefetch(ahead + width - 1);
    }
    countRow(row, width, &counts);
  }
  for (int k = 0; k < 256; ++k) {
    histogram[k] += counts.copy[0][k] + counts.copy[1][k] + counts.copy[2][k] + counts.copy[3][k];
  }
}
