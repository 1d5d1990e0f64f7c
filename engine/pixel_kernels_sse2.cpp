// The pixel kernels for every x86 processor the engine runs on (SSE2), and
// for other processors in plain code. Compiled with the project's baseline
// flags. Any thread.
#include <cstddef>
#include <cstdint>

#include "engine/pixel_kernels.h"

#if defined(__SSE2__)
#  include <emmintrin.h>
#endif

namespace {

#if defined(__SSE2__)
// Values 25..230 land on 0..205 after subtracting 25; the values the walks
// read wrap to 206..255. Byte 3 comes in with its pixel's load and is masked off.
std::uint32_t walkedHalf(const unsigned char* bytes16) {
  const __m128i offset = _mm_set1_epi8(kWalkedBins);
  const __m128i firstWalked = _mm_set1_epi8(static_cast<char>(kLevels - 2 * kWalkedBins));
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes16));
  const __m128i d = _mm_sub_epi8(v, offset);
  const __m128i walked = _mm_cmpeq_epi8(_mm_max_epu8(d, firstWalked), d);
  return static_cast<std::uint32_t>(_mm_movemask_epi8(walked)) & 0x7777u;
}

std::uint32_t walkedMask(const unsigned char* group) { return walkedHalf(group) | (walkedHalf(group + 16) << 16); }
#else
std::uint32_t walkedMask(const unsigned char* group) {
  std::uint32_t mask = 0;
  for (unsigned b = 0; b < 32; ++b) {
    const bool walked = static_cast<unsigned char>(group[b] - kWalkedBins) > kLevels - 1 - 2 * kWalkedBins;
    if ((b & 3) != 3 && walked) mask |= std::uint32_t{1} << b;
  }
  return mask;
}
#endif

#include "engine/pixel_kernels.inc"

}  // namespace

const PixelKernels& sse2PixelKernels() {
  static const PixelKernels kernels{lumaRow, countChannels, toneRowWords, sweepRow};
  return kernels;
}
