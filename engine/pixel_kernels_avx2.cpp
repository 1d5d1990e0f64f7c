// The pixel kernels for processors with AVX2: the plain loops compiled for
// 256-bit vectors (this file alone is built with -mavx2). The tone mapping
// stays a word-wide lookup: AVX2 has no byte permute across a 256-entry row,
// and its gathers are no faster than the scalar loads. Any thread, on a
// processor with AVX2 only.
#include <cstddef>
#include <cstdint>

#include "engine/pixel_kernels.h"

#if defined(__AVX2__)
#  include <immintrin.h>

namespace {

// As in the SSE2 form, 32 bytes at once: 25..230 land on 0..205, walked values on 206..255.
std::uint32_t walkedMask(const unsigned char* group) {
  const __m256i offset = _mm256_set1_epi8(kWalkedBins);
  const __m256i firstWalked = _mm256_set1_epi8(static_cast<char>(kLevels - 2 * kWalkedBins));
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(group));
  const __m256i d = _mm256_sub_epi8(v, offset);
  const __m256i walked = _mm256_cmpeq_epi8(_mm256_max_epu8(d, firstWalked), d);
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(walked)) & 0x77777777u;
}

#  include "engine/pixel_kernels.inc"

}  // namespace

const PixelKernels& avx2PixelKernels() {
  static const PixelKernels kernels{lumaRow, countChannels, toneRowWords, sweepRow};
  return kernels;
}
#else
// Not built for these instructions (another processor or compiler): never chosen.
const PixelKernels& avx2PixelKernels() { return sse2PixelKernels(); }
#endif
