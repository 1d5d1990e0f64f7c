// --strength: how far the output goes from the input toward the filter's
// result. Pure function on memory; any thread.
#pragma once

#include <cstdint>

// The byte `percent` (0..100) of the way from `source` to `enhanced`:
//   out = (source * (100 - percent) + enhanced * percent + 50) / 100
// in integers, the division truncating a non-negative sum: the nearest byte,
// halves rounded up. 0 gives the source's byte and 100 the filter's exactly.
inline std::uint8_t strengthBlend(std::uint8_t source, std::uint8_t enhanced, std::uint32_t percent) {
  return static_cast<std::uint8_t>((source * (100 - percent) + enhanced * percent + 50) / 100);
}
