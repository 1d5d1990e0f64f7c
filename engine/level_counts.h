// Counting the bytes of a rectangle of a byte plane into a 256-bin histogram,
// the inner loop behind the global and the tile histograms. Driver's thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct PlaneRect {
  std::size_t x0, x1;  // columns x0 .. x1 - 1
  std::size_t y0, y1;  // rows y0 .. y1 - 1
};

// Adds the count of every byte of the rectangle to histogram (does not clear it).
void addLevelCounts(const unsigned char* plane, std::size_t stride, PlaneRect rect, std::uint32_t* histogram);
