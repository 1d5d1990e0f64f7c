// Checked size arithmetic for the product side (engine and plug-in). Every byte
// count that comes from image dimensions goes through these before it reaches an
// allocator or a loop bound: on the 32-bit Windows build std::size_t is 32 bits,
// so a product of two plausible ints (e.g. 65536 x 65536) silently wraps to 0,
// and a cast of 2^32 to size_t does too. On failure the output is left alone,
// so a caller can never use a wrapped value by accident. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// a * b into *product; false, leaving *product alone, when it does not fit.
inline bool checkedProduct(std::size_t a, std::size_t b, std::size_t* product) {
  if (a != 0 && b > SIZE_MAX / a) return false;
  *product = a * b;
  return true;
}

// a + b into *sum; false, leaving *sum alone, when it does not fit.
inline bool checkedSum(std::size_t a, std::size_t b, std::size_t* sum) {
  if (b > SIZE_MAX - a) return false;
  *sum = a + b;
  return true;
}
