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
bool blockReachesWalks(const unsigned char* block) {
  const __m128i offset = _mm_set1_epi8(kWalkedBins);
  const __m128i firstWalked = _mm_set1_epi8(static_cast<char>(kLevels - 2 * kWalkedBins));
  const __m128i colourBytes = _mm_set1_epi32(0x00FFFFFF);
  __m128i reached = _mm_setzero_si128();
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k));
    const __m128i d = _mm_sub_epi8(v, offset);
    const __m128i walked = _mm_cmpeq_epi8(_mm_max_epu8(d, firstWalked), d);
    reached = _mm_or_si128(reached, _mm_and_si128(walked, colourBytes));
  }
  return _mm_movemask_epi8(reached) != 0;
}
#else
bool blockReachesWalks(const unsigned char* block) {
  bool reaches = false;
  for (int b = 0; b < 64; ++b) {
    const bool walked = static_cast<unsigned char>(block[b] - kWalkedBins) > kLevels - 1 - 2 * kWalkedBins;
    reaches |= (b & 3) != 3 && walked;
  }
  return reaches;
}
#endif

#include "engine/pixel_kernels.inc"

}  // namespace

const PixelKernels& sse2PixelKernels() {
  static const PixelKernels kernels{lumaRow, countChannels, toneRowBytes, sweepRow};
  return kernels;
}
