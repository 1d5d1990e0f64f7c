// Row copies with byte permutes (see row_copies_avx512.h). One VPERMB moves 16
// pixels between three bytes and four (and reverses each) in one register.
// A step's 48 host bytes go in and out as whole 64-byte loads and stores while
// the row has 16 bytes more beyond them (the store's extra bytes are the next
// step's, which it writes again); the steps near the end use masked loads and
// stores of exactly 48 bytes, so nothing past the row is read or written. (The
// masked forms are kept to the end: on Zen 4 a masked load across cache lines
// costs more than the whole copy of its pixels.)
#include "plugin/row_copies_avx512.h"

#if defined(__AVX512VBMI__)
#  include <immintrin.h>

namespace {

constexpr std::uint32_t kStep = 16;                     // pixels: 48 host bytes, 64 WorkImage bytes
constexpr __mmask64 kHostBytes = (1ull << 48) - 1;      // the step's 48 host bytes
constexpr __mmask64 kColourBytes = 0x7777777777777777;  // bytes 0..2 of each WorkImage pixel

// WorkImage byte 4c + k comes from host byte 3c + 2 - k; byte 3 is zeroed.
__m512i spreadIndex() {
  static const unsigned char index[64] = {2,  1,  0,  0, 5,  4,  3,  0, 8,  7,  6,  0, 11, 10, 9,  0,
                                          14, 13, 12, 0, 17, 16, 15, 0, 20, 19, 18, 0, 23, 22, 21, 0,
                                          26, 25, 24, 0, 29, 28, 27, 0, 32, 31, 30, 0, 35, 34, 33, 0,
                                          38, 37, 36, 0, 41, 40, 39, 0, 44, 43, 42, 0, 47, 46, 45, 0};
  return _mm512_loadu_si512(index);
}

// Host byte 3c + k comes from WorkImage byte 4c + 2 - k.
__m512i packIndex() {
  static const unsigned char index[64] = {2,  1,  0,  6,  5,  4,  10, 9,  8,  14, 13, 12, 18, 17, 16, 22,
                                          21, 20, 26, 25, 24, 30, 29, 28, 34, 33, 32, 38, 37, 36, 42, 41,
                                          40, 46, 45, 44, 50, 49, 48, 54, 53, 52, 58, 57, 56, 62, 61, 60,
                                          0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0};
  return _mm512_loadu_si512(index);
}

// 64 bytes from pixel c lie within the row: 16 more beyond the step's 48.
bool roomForWhole(std::uint32_t c, std::uint32_t width) { return width - c >= kStep + 6; }

}  // namespace

std::uint32_t permutedRowIn(const unsigned char* row, unsigned char* work, std::uint32_t width) {
  const __m512i spread = spreadIndex();
  std::uint32_t c = 0;
  for (; c + kStep <= width; c += kStep, row += 3 * kStep, work += 4 * kStep) {
    const __m512i host = roomForWhole(c, width) ? _mm512_loadu_si512(row) : _mm512_maskz_loadu_epi8(kHostBytes, row);
    _mm512_storeu_si512(work, _mm512_maskz_permutexvar_epi8(kColourBytes, spread, host));
  }
  return c;
}

std::uint32_t permutedRowOut(const unsigned char* work, unsigned char* row, std::uint32_t width) {
  const __m512i pack = packIndex();
  std::uint32_t c = 0;
  for (; c + kStep <= width; c += kStep, work += 4 * kStep, row += 3 * kStep) {
    const __m512i pixels = _mm512_loadu_si512(work);
    // The zero-masking form: GCC 12 warns of the plain one's undefined register.
    const __m512i host = _mm512_maskz_permutexvar_epi8(kHostBytes, pack, pixels);
    if (roomForWhole(c, width)) {
      _mm512_storeu_si512(row, host);
    } else {
      _mm512_mask_storeu_epi8(row, kHostBytes, host);
    }
  }
  return c;
}
#else
// Not built for these instructions: never called.
std::uint32_t permutedRowIn(const unsigned char*, unsigned char*, std::uint32_t) { return 0; }
std::uint32_t permutedRowOut(const unsigned char*, unsigned char*, std::uint32_t) { return 0; }
#endif
