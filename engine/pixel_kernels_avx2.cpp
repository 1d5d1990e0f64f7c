// The pixel kernels for processors with AVX2: the plain loops compiled for
// 256-bit vectors (this file alone is built with -mavx2). The tone mapping
// stays a byte-wise lookup: AVX2 has no byte permute across a 256-entry row. Any thread, on a
// processor with AVX2 only.
#include <cstddef>
#include <cstdint>

#include "engine/pixel_kernels.h"

#if defined(__AVX2__)
#  include <immintrin.h>

namespace {

// As in the SSE2 form, 32 bytes at once: 25..230 land on 0..205, walked values on 206..255.
bool blockReachesWalks(const unsigned char* block) {
  const __m256i offset = _mm256_set1_epi8(kWalkedBins);
  const __m256i firstWalked = _mm256_set1_epi8(static_cast<char>(kLevels - 2 * kWalkedBins));
  const __m256i colourBytes = _mm256_set1_epi32(0x00FFFFFF);
  __m256i reached = _mm256_setzero_si256();
  for (int k = 0; k < 2; ++k) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32 * k));
    const __m256i d = _mm256_sub_epi8(v, offset);
    const __m256i walked = _mm256_cmpeq_epi8(_mm256_max_epu8(d, firstWalked), d);
    reached = _mm256_or_si256(reached, _mm256_and_si256(walked, colourBytes));
  }
  return _mm256_movemask_epi8(reached) != 0;
}

#  include "engine/pixel_kernels.inc"

}  // namespace

const PixelKernels& avx2PixelKernels() {
  static const PixelKernels kernels{lumaRow, countChannels, toneRowBytes, sweepRow};
  return kernels;
}
#else
// Not built for these instructions (another processor or compiler): never chosen.
const PixelKernels& avx2PixelKernels() { return sse2PixelKernels(); }
#endif
