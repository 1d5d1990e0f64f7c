// Counting the bytes of a rectangle of a byte plane into a 256-bin histogram,
// the inner loop behind the global and the tile histograms. Called on the
// driver's thread and on the run's workers, each on a histogram of its own.
#pragma once

#include <cstddef>
#include <cstdint>

// Neighbouring values are often equal (in photographs, and in the paper of
// scans): counting neighbours into separate copies of the bins, added up at the
// end, keeps each increment from waiting on the store of the one before. The
// grey-plane histograms and the colour counts of the black and white points
// both count this way.
constexpr int kCountCopies = 4;

struct PlaneRect {
  std::size_t x0, x1;  // columns x0 .. x1 - 1
  std::size_t y0, y1;  // rows y0 .. y1 - 1
};

// Adds the count of every byte of the rectangle to histogram (does not clear it).
void addLevelCounts(const unsigned char* plane, std::size_t stride, PlaneRect rect, std::uint32_t* histogram);
