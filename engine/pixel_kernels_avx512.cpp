// The pixel kernels for processors with AVX-512 F, BW, VL and VBMI: the plain
// loops compiled for 512-bit vectors (this file alone is built for them), and
// the tone mapping as byte permutes. Any thread, on such a processor only.
//
// The tone surface row of a pixel is 256 bytes, four registers: two VPERMI2B
// look 64 bytes up in its lower and upper halves at once and bit 7 of each
// byte picks the half, so 16 pixels whose threshold is the same take one
// lookup. The threshold map is a bilinear blend of a grid of one cell per
// 100 pixels, so neighbouring pixels mostly share a threshold or differ by a
// few levels: a group of 16 whose thresholds lie within kMaxSpan of each other
// is looked up once per threshold, each pixel keeping the lookup of its own;
// any other group goes pixel by pixel. Every byte is a plain table lookup
// either way.
#include <cstddef>
#include <cstdint>

#include "engine/pixel_kernels.h"

#if defined(__AVX512VBMI__)
#  include <immintrin.h>

namespace {

// As in the SSE2 form, all 64 bytes at once.
bool blockReachesWalks(const unsigned char* block) {
  const __m512i v = _mm512_loadu_si512(block);
  const __m512i d = _mm512_sub_epi8(v, _mm512_set1_epi8(kWalkedBins));
  const __mmask64 walked = _mm512_cmpge_epu8_mask(d, _mm512_set1_epi8(static_cast<char>(kLevels - 2 * kWalkedBins)));
  return (walked & 0x7777777777777777ull) != 0;
}

#  include "engine/pixel_kernels.inc"

constexpr std::size_t kGroup = 16;  // pixels: one 64-byte register
constexpr int kMaxSpan = 7;         // at most 8 lookups of a group
constexpr __mmask64 kByteThree = 0x8888888888888888ull;

// Every byte of v looked up in the 256-byte row.
__m512i lookUp(const unsigned char* row, __m512i v) {
  const __m512i q0 = _mm512_loadu_si512(row);
  const __m512i q1 = _mm512_loadu_si512(row + 64);
  const __m512i q2 = _mm512_loadu_si512(row + 128);
  const __m512i q3 = _mm512_loadu_si512(row + 192);
  const __m512i lower = _mm512_permutex2var_epi8(q0, v, q1);  // index bit 6 picks q1
  const __m512i upper = _mm512_permutex2var_epi8(q2, v, q3);
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), lower, upper);
}

// False, with nothing written, when the group's thresholds spread too far.
bool toneGroup(const unsigned char* surface, unsigned char* pixels, const unsigned char* thresholds) {
  const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(thresholds));
  const int first = thresholds[0], last = thresholds[kGroup - 1];
  const int low = first < last ? first : last, high = first < last ? last : first;
  if (high - low > kMaxSpan) return false;
  const __m128i within =
      _mm_min_epu8(_mm_max_epu8(t, _mm_set1_epi8(static_cast<char>(low))), _mm_set1_epi8(static_cast<char>(high)));
  if (_mm_cmpeq_epi8_mask(within, t) != 0xFFFF) return false;
  const __m512i v = _mm512_loadu_si512(pixels);
  __m512i mapped = lookUp(surface + 256 * static_cast<std::size_t>(low), v);
  if (high != low) {
    // The zero-masking form: GCC 12 warns of the plain one's undefined register.
    const __m512i perPixel = _mm512_maskz_cvtepu8_epi32(0xFFFF, t);
    for (int level = low + 1; level <= high; ++level) {
      const __mmask16 own = _mm512_cmpeq_epi32_mask(perPixel, _mm512_set1_epi32(level));
      if (own != 0) {
        mapped = _mm512_mask_blend_epi32(own, mapped, lookUp(surface + 256 * static_cast<std::size_t>(level), v));
      }
    }
  }
  _mm512_storeu_si512(pixels, _mm512_mask_blend_epi8(kByteThree, mapped, v));
  return true;
}

void toneRowPermuted(const unsigned char* surface, unsigned char* pixels, const unsigned char* thresholds,
                     std::size_t width) {
  std::size_t x = 0;
  for (; x + kGroup <= width; x += kGroup) {
    if (!toneGroup(surface, pixels + 4 * x, thresholds + x)) {
      toneRowBytes(surface, pixels + 4 * x, thresholds + x, kGroup);
    }
  }
  toneRowBytes(surface, pixels + 4 * x, thresholds + x, width - x);
}

}  // namespace

const PixelKernels& avx512PixelKernels() {
  static const PixelKernels kernels{lumaRow, countChannels, toneRowPermuted, sweepRow};
  return kernels;
}
#else
// Not built for these instructions (another processor or compiler): never chosen.
const PixelKernels& avx512PixelKernels() { return sse2PixelKernels(); }
#endif
