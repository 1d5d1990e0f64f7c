// Black/white points, Otsu threshold and spread of 256-bin histograms (see
// histogram_stats.h for which threads call what). otsuThreshold is the
// engine's only floating-point code.
#include "engine/histogram_stats.h"

#include <cstddef>
#include <cstring>

#include "engine/pixel_kernels.h"

namespace {

// The walks for the black and white points look no further than these bins.
constexpr int kLowWalkBins = kWalkedBins;                 // bins 0..24, 25 when none stops the walk
constexpr int kHighWalkStop = kLevels - 1 - kWalkedBins;  // bins 255..231, 230 when none stops the walk

constexpr int kCopies = kCountCopies;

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
  pixelKernels().countChannels(pixels, count, counts);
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
  countChannelPixels(work, pixels, &counts);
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
