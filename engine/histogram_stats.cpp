// Black/white points, Otsu threshold and spread of 256-bin histograms (see
// histogram_stats.h for which threads call what). otsuThreshold is the
// engine's only floating-point code.
#include "engine/histogram_stats.h"

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#  include <emmintrin.h>
#endif

namespace {

// The walks for the black and white points look no further than these bins.
constexpr int kLowWalkBins = kWalkedBins;                 // bins 0..24, 25 when none stops the walk
constexpr int kHighWalkStop = kLevels - 1 - kWalkedBins;  // bins 255..231, 230 when none stops the walk

constexpr int kCopies = kCountCopies;

// Pixels are tested for bytes the walks read 16 at a time (64 bytes).
constexpr std::size_t kBlock = 16;

#if defined(__SSE2__)
// Values 25..230 land on 0..205 after subtracting 25; values the walks read
// wrap to 206..255. Byte 3 comes in with its pixel's load but is masked off
// before it can count for anything.
bool blockReachesWalks(const unsigned char* pixels) {
  const __m128i offset = _mm_set1_epi8(kLowWalkBins);
  const __m128i firstWalked = _mm_set1_epi8(static_cast<char>(kHighWalkStop - kLowWalkBins + 1));
  const __m128i colourBytes = _mm_set1_epi32(0x00FFFFFF);
  __m128i reached = _mm_setzero_si128();
  for (std::size_t k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 16 * k));
    const __m128i d = _mm_sub_epi8(v, offset);
    const __m128i walked = _mm_cmpeq_epi8(_mm_max_epu8(d, firstWalked), d);
    reached = _mm_or_si128(reached, _mm_and_si128(walked, colourBytes));
  }
  return _mm_movemask_epi8(reached) != 0;
}
#else
bool outsideWalks(unsigned char v) {
  return static_cast<unsigned char>(v - kLowWalkBins) > kHighWalkStop - kLowWalkBins;
}

bool blockReachesWalks(const unsigned char* pixels) {
  bool reaches = false;
  for (std::size_t i = 0; i < kBlock; ++i) {
    reaches |= outsideWalks(pixels[4 * i]) | outsideWalks(pixels[4 * i + 1]) | outsideWalks(pixels[4 * i + 2]);
  }
  return reaches;
}
#endif

void countPixels(const unsigned char* pixels, std::size_t count, ChannelCounts* counts) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t(*copy)[kLevels] = counts->copy[i % kCopies];
    ++copy[0][pixels[4 * i]];
    ++copy[1][pixels[4 * i + 1]];
    ++copy[2][pixels[4 * i + 2]];
  }
}

// Blocks whose colour bytes all lie in 25..230 change no bin the walks read; a
// quick test lets photographs skip most of the counting.
void countChannels(const unsigned char* work, std::size_t pixels, ChannelCounts* counts) {
  std::size_t i = 0;
  for (; i + kBlock <= pixels; i += kBlock) {
    if (blockReachesWalks(work + 4 * i)) countPixels(work + 4 * i, kBlock, counts);
  }
  countPixels(work + 4 * i, pixels - i, counts);
}

struct Parts {
  const WalkedBins* bins;
  int count;
};

// Stops when the running sum exceeds the clip (strictly).
int lowPoint(Parts parts, int channel, std::uint32_t clip) {
  std::uint32_t sum = 0;
  for (int k = 0; k < kLowWalkBins; ++k) {
    for (int p = 0; p < parts.count; ++p) sum += parts.bins[p].dark[channel][k];
    if (sum > clip) return k;
  }
  return kLowWalkBins;
}

int highPoint(Parts parts, int channel, std::uint32_t clip) {
  std::uint32_t sum = 0;
  for (int k = kLevels - 1; k > kHighWalkStop; --k) {
    for (int p = 0; p < parts.count; ++p) sum += parts.bins[p].light[channel][kLevels - 1 - k];
    if (sum > clip) return k;
  }
  return kHighWalkStop;
}

std::uint32_t channelBin(const ChannelCounts& counts, int channel, int k) {
  std::uint32_t sum = 0;
  for (int c = 0; c < kCopies; ++c) sum += counts.copy[c][channel][k];
  return sum;
}

}  // namespace

void clearChannelCounts(ChannelCounts* counts) { std::memset(counts, 0, sizeof *counts); }

void countChannelPixels(const unsigned char* pixels, std::size_t count, ChannelCounts* counts) {
  countChannels(pixels, count, counts);
}

void keepWalkedBins(const ChannelCounts& counts, WalkedBins* bins) {
  for (int channel = 0; channel < 3; ++channel) {
    for (int k = 0; k < kWalkedBins; ++k) {
      bins->dark[channel][k] = channelBin(counts, channel, k);
      bins->light[channel][k] = channelBin(counts, channel, kLevels - 1 - k);
    }
  }
}

void levelsFromParts(const WalkedBins* parts, int partCount, std::size_t pixels, int* black, int* white) {
  const Parts all{parts, partCount};
  // Half a percent of the pixels, truncated; unsigned 32-bit like the counts.
  const std::uint32_t clip = static_cast<std::uint32_t>(pixels) / 200;
  int low = kLowWalkBins;
  int high = kHighWalkStop;
  for (int channel = 0; channel < 3; ++channel) {
    const int l = lowPoint(all, channel, clip);
    const int h = highPoint(all, channel, clip);
    if (l < low) low = l;
    if (h > high) high = h;
  }
  *black = low <= 2 ? 0 : low;
  *white = high >= 253 ? 255 : high;
}

void channelLevels(const unsigned char* work, int width, int height, int* black, int* white) {
  const std::size_t pixels =
      (height > 0 && width > 0) ? static_cast<std::size_t>(width) * static_cast<std::size_t>(height) : 0;
  ChannelCounts counts;
  clearChannelCounts(&counts);
  countChannels(work, pixels, &counts);
  WalkedBins bins;
  keepWalkedBins(counts, &bins);
  levelsFromParts(&bins, 1, pixels, black, white);
}

int otsuThreshold(const std::uint32_t* histogram, int total) {
  // An empty histogram has no split; 1 / 0 would only feed NaNs to the same end.
  if (total <= 0) return 0;
  // Exactly float's epsilon, kept as in the established form of the method.
  constexpr double kEpsilon = 1.1920928955078125e-07;
  const double inv = 1.0 / total;
  std::uint64_t moment = 0;  // below 2^39 for any 32-bit total: exact
  for (int k = 0; k < kLevels; ++k) moment += std::uint64_t{histogram[k]} * static_cast<unsigned>(k);
  const double mean = static_cast<double>(moment) * inv;

  double q = 0.0, m = 0.0, best = 0.0;
  int result = 0;
  for (int k = 0; k < kLevels; ++k) {
    const double p = histogram[k] * inv;
    m = m * q;  // back to the dark class's moment; stays so when k is skipped
    q = q + p;
    const double r = 1.0 - q;
    if (q < kEpsilon || r < kEpsilon || q > 1.0 - kEpsilon || r > 1.0 - kEpsilon) continue;
    m = (m + k * p) / q;
    const double m2 = (mean - q * m) / r;
    const double d = m - m2;
    const double sigma = ((r * q) * d) * d;
    if (sigma > best) {
      best = sigma;
      result = k;
    }
  }
  return result;
}

int histogramSpread(const std::uint32_t* histogram, std::uint32_t total) {
  std::uint32_t tail = total / 100;
  if (tail == 0) tail = 1;
  // Unlike the black/white walks, these stop once the sum reaches the tail.
  int low = 255;
  std::uint32_t sum = 0;
  for (int k = 0; k < 255; ++k) {
    sum += histogram[k];
    if (sum >= tail) {
      low = k;
      break;
    }
  }
  int high = -1;
  sum = 0;
  for (int k = 255; k >= 0; --k) {
    sum += histogram[k];
    if (sum >= tail) {
      high = k;
      break;
    }
  }
  return high - low < 1 ? 1 : high - low;
}
