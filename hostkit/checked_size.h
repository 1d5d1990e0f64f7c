// Checked size arithmetic for the host side (the bitmap library, the `host`
// module, the image files and the command). Sizes there come from files and
// scripts, so they can be anything: a product is checked before it reaches an
// allocator, and a 64-bit count is narrowed to size_t only after a check, since
// on the 32-bit Windows build a plain cast of 2^32 gives 0. The product side has
// its own copy of the idiom (engine/checked_size.h) because the plug-in must not
// depend on the host's folders. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hostkit {

// a * b into *product; false, leaving *product alone, when it does not fit in size_t.
inline bool checkedProduct(std::size_t a, std::size_t b, std::size_t* product) {
  if (a != 0 && b > SIZE_MAX / a) return false;
  *product = a * b;
  return true;
}

// a + b into *sum; false, leaving *sum alone, when it does not fit in size_t.
inline bool checkedSum(std::size_t a, std::size_t b, std::size_t* sum) {
  if (b > SIZE_MAX - a) return false;
  *sum = a + b;
  return true;
}

// The bytes of width x height pixels of `channels` samples each.
inline bool checkedImageBytes(std::uint64_t width, std::uint64_t height, std::uint64_t channels, std::size_t* bytes) {
  std::size_t row = 0;
  if (width > SIZE_MAX || height > SIZE_MAX || channels > SIZE_MAX) return false;
  if (!checkedProduct(static_cast<std::size_t>(width), static_cast<std::size_t>(channels), &row)) return false;
  return checkedProduct(row, static_cast<std::size_t>(height), bytes);
}

}  // namespace hostkit
