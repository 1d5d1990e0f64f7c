// Statistics of 256-bin histograms (bin k counts the value k): the black and
// white points of the image, Otsu's threshold and the spread of a histogram.
// Pure functions with no state between calls: the points and thresholds are
// found on the driver's thread, the colour counts in parts on the run's
// workers too (each part its own counts), and the tiles' thresholds on the
// workers that count them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/level_counts.h"

constexpr int kLevels = 256;

// Black and white points common to colour bytes 0..2 of the 4-byte pixels of a
// width x height image (byte 3 is not read). Writes both: black is 0 or in
// 3..25, white in 230..252 or 255, so black < white.
void channelLevels(const unsigned char* work, int width, int height, int* black, int* white);

// The same in parts, so that threads can count their own rows: a part clears
// its counts (12 KiB, fit for a thread's stack), adds the pixels it is given,
// and keeps only the bins the walks read (600 bytes); the points come from all
// parts' bins together. Counts are integers, so neither the cut nor the order
// of the parts changes the points.
constexpr int kWalkedBins = 25;  // from each end of each channel
struct ChannelCounts {
  // Copies of each channel's counts, taken by turns (kCountCopies). Only bins
  // the walks read are kept exact.
  std::uint32_t copy[kCountCopies][3][kLevels];
};
struct WalkedBins {
  std::uint32_t dark[3][kWalkedBins];   // bins 0..24
  std::uint32_t light[3][kWalkedBins];  // bins 255 down to 231
};
void clearChannelCounts(ChannelCounts* counts);
void countChannelPixels(const unsigned char* pixels, std::size_t count, ChannelCounts* counts);
void keepWalkedBins(const ChannelCounts& counts, WalkedBins* bins);
void levelsFromParts(const WalkedBins* parts, int partCount, std::size_t pixels, int* black, int* white);

// The last bin of the dark class by Otsu's method (maximal between-class
// variance), in IEEE doubles; the lowest bin wins among equal maxima, and 0 when
// no split has two non-empty classes. total is the sum of the bins.
int otsuThreshold(const std::uint32_t* histogram, int total);

// Distance in bins between the darkest and the lightest percent of the values;
// at least 1. total is the sum of the bins.
int histogramSpread(const std::uint32_t* histogram, std::uint32_t total);
