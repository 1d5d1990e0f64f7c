// Row copies (see row_copies.h). Filter's calling thread.
//
// The copies run on the one thread that may lock the host's rows, so they are
// the part of a call that more processors cannot shorten: on the AVX-512 path
// (engine/vector_path.h) they move 16 pixels per step with one byte permute,
// elsewhere where the processor has SSSE3 with byte shuffles (AVX2's are bound
// to 128-bit lanes and gain nothing over them here), and the plain loops take
// the rest of each row (and every row elsewhere). All give the same bytes.
#include "plugin/row_copies.h"

#include <cstddef>

#include "engine/vector_path.h"
#include "plugin/row_copies_avx512.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#  define QUENTA_ROW_SHUFFLES 1
#  include <tmmintrin.h>
#endif

namespace {

void plainRowIn(const unsigned char* row, unsigned char* work, std::uint32_t width) {
  for (std::uint32_t c = 0; c < width; ++c, work += 4, row += 3) {
    work[0] = row[2];
    work[1] = row[1];
    work[2] = row[0];
    work[3] = 0;
  }
}

void plainRowOut(const unsigned char* work, unsigned char* row, std::uint32_t width) {
  for (std::uint32_t c = 0; c < width; ++c, work += 4, row += 3) {
    row[0] = work[2];
    row[1] = work[1];
    row[2] = work[0];
  }
}

#if defined(QUENTA_ROW_SHUFFLES)
constexpr std::uint32_t kStep = 16;  // pixels: 48 host bytes, 64 WorkImage bytes

// 48 host bytes come in as three loads; realigned, each quarter holds 4 pixels
// at its start, which one shuffle spreads (and reverses) into 16 bytes.
__attribute__((target("ssse3"))) std::uint32_t shuffledRowIn(const unsigned char* row, unsigned char* work,
                                                             std::uint32_t width) {
  const __m128i spread = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
  std::uint32_t c = 0;
  for (; c + kStep <= width; c += kStep, row += 3 * kStep, work += 4 * kStep) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 32));
    const __m128i quarters[4] = {a, _mm_alignr_epi8(b, a, 12), _mm_alignr_epi8(d, b, 8), _mm_srli_si128(d, 4)};
    for (int q = 0; q < 4; ++q) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(work + 16 * q), _mm_shuffle_epi8(quarters[q], spread));
    }
  }
  return c;
}

// 64 WorkImage bytes shrink to four runs of 12, which shifts join into exactly
// three 16-byte stores: nothing is written past the 48 bytes of the step.
__attribute__((target("ssse3"))) std::uint32_t shuffledRowOut(const unsigned char* work, unsigned char* row,
                                                              std::uint32_t width) {
  const __m128i pack = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  std::uint32_t c = 0;
  for (; c + kStep <= width; c += kStep, work += 4 * kStep, row += 3 * kStep) {
    const __m128i* in = reinterpret_cast<const __m128i*>(work);
    const __m128i p0 = _mm_shuffle_epi8(_mm_loadu_si128(in), pack);
    const __m128i p1 = _mm_shuffle_epi8(_mm_loadu_si128(in + 1), pack);
    const __m128i p2 = _mm_shuffle_epi8(_mm_loadu_si128(in + 2), pack);
    const __m128i p3 = _mm_shuffle_epi8(_mm_loadu_si128(in + 3), pack);
    __m128i* out = reinterpret_cast<__m128i*>(row);
    _mm_storeu_si128(out, _mm_or_si128(p0, _mm_slli_si128(p1, 12)));
    _mm_storeu_si128(out + 1, _mm_or_si128(_mm_srli_si128(p1, 4), _mm_slli_si128(p2, 8)));
    _mm_storeu_si128(out + 2, _mm_or_si128(_mm_srli_si128(p2, 8), _mm_slli_si128(p3, 4)));
  }
  return c;
}

bool hasShuffles() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
#endif

bool hasPermutes() {
  static const bool has = vectorPath() == VectorPath::Avx512;
  return has;
}

}  // namespace

void copyRowIn(const unsigned char* row, unsigned char* work, std::uint32_t width) {
  std::uint32_t done = 0;
  if (hasPermutes()) {
    done = permutedRowIn(row, work, width);
  }
#if defined(QUENTA_ROW_SHUFFLES)
  else if (hasShuffles()) {
    done = shuffledRowIn(row, work, width);
  }
#endif
  plainRowIn(row + 3 * static_cast<std::size_t>(done), work + 4 * static_cast<std::size_t>(done), width - done);
}

void copyRowOut(const unsigned char* work, unsigned char* row, std::uint32_t width) {
  std::uint32_t done = 0;
  if (hasPermutes()) {
    done = permutedRowOut(work, row, width);
  }
#if defined(QUENTA_ROW_SHUFFLES)
  else if (hasShuffles()) {
    done = shuffledRowOut(work, row, width);
  }
#endif
  plainRowOut(work + 4 * static_cast<std::size_t>(done), row + 3 * static_cast<std::size_t>(done), width - done);
}
