// The filter's change carried onto 16-bit samples: exhaustive over every
// sample and every byte the filter may give, and on generated pictures.
#include "pixels/sixteen_bit_change.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <vector>

#include "pixels/strength.h"

namespace {

// One sample of one grey pixel through the carry.
std::uint16_t carried(std::uint16_t sample, std::uint8_t enhanced, std::int32_t percent) {
  std::uint16_t out = 0;
  EXPECT_TRUE(carrySixteenBitChange(&sample, 2, 1, &enhanced, 1, 1, 1, 1, percent, &out, 2));
  return out;
}

// A stand-in for the filter: a steep S-curve on bytes, the kind of change the tone curves make.
std::uint8_t sCurve(std::uint8_t byte) {
  const int centred = byte - 128;
  return static_cast<std::uint8_t>(std::clamp(128 + centred * 3 / 2 - centred * std::abs(centred) / 512, 0, 255));
}

TEST(SixteenBitChange, EachByteOwnsTheSamplesNearestIt) {
  for (std::uint32_t b = 0; b < 256; ++b) EXPECT_EQ(nearestByte(static_cast<std::uint16_t>(257 * b)), b);
  for (std::uint32_t s = 0; s < 65536; ++s)
    ASSERT_LE(std::abs(static_cast<int>(s) - 257 * nearestByte(static_cast<std::uint16_t>(s))), 128) << s;
}

// Every sample against every byte the filter could give it.
TEST(SixteenBitChange, AgreesWithTheEightBitResultForEverySampleAndByte) {
  struct Case {
    std::int32_t percent;
    int largestMiss;  // levels between the nearest byte of the 16-bit result and the 8-bit result
  } cases[] = {
      {0, 0},    // the input itself: checked sample for sample below
      {100, 0},  // the filter's own bytes: a byte's fraction never carries it into the next
      {37, 1},   // blends: the 8-bit blend rounds the change, the 16-bit one keeps its fraction
      {60, 1},  {1, 1},
  };
  for (const Case& c : cases) {
    long long missed = 0;
    for (std::uint32_t s = 0; s < 65536; ++s) {
      const auto sample = static_cast<std::uint16_t>(s);
      for (std::uint32_t e = 0; e < 256; ++e) {
        const std::uint16_t out = carried(sample, static_cast<std::uint8_t>(e), c.percent);
        if (c.percent == 0) {
          ASSERT_EQ(out, sample);
        }
        const int today = strengthBlend(nearestByte(sample), static_cast<std::uint8_t>(e), c.percent);
        const int miss = std::abs(nearestByte(out) - today);
        ASSERT_LE(miss, c.largestMiss) << "sample " << s << " byte " << e << " at " << c.percent << " %";
        missed += miss;
      }
    }
    EXPECT_LT(static_cast<double>(missed) / (65536.0 * 256.0), 0.5) << c.percent << " %";
  }
}

TEST(SixteenBitChange, BlendsToTheNearestSample) {
  struct Case {
    std::uint16_t sample;
    std::uint8_t enhanced;
    std::int32_t percent;
    std::uint16_t out;
  } cases[] = {
      {0, 1, 50, 129},           // 128.5: halves up
      {257, 0, 50, 129},         // 128.5 from above: up too
      {1000, 5, 33, 1085},       // 1000 + 257 x 1 x 0.33 = 1084.81
      {65535, 0, 100, 0},        // the whole change
      {30000, 120, 150, 30771},  // more than 100 % is 100 %
      {200, 0, 100, 0},          // below black: clamped
      {65400, 255, 100, 65535},  // above white: clamped
  };
  for (const Case& c : cases)
    EXPECT_EQ(carried(c.sample, c.enhanced, c.percent), c.out) << c.sample << " " << int{c.enhanced};
}

TEST(SixteenBitChange, AGradientKeepsItsFineLevels) {
  // A ramp of every sample, grey + alpha, the alpha counting down.
  const std::uint32_t width = 65536;
  std::vector<std::uint16_t> ramp(width * 2);
  for (std::uint32_t x = 0; x < width; ++x) {
    ramp[x * 2] = static_cast<std::uint16_t>(x);
    ramp[x * 2 + 1] = static_cast<std::uint16_t>(65535 - x);
  }
  std::vector<std::uint8_t> rgb(width * 3);
  ASSERT_TRUE(reduceSixteenBitRows(ramp.data(), width * 4, 2, width, 1, rgb.data(), width * 3, 3));
  for (std::uint8_t& byte : rgb) byte = sCurve(byte);
  for (std::int32_t percent : {100, 50}) {
    std::vector<std::uint16_t> out = ramp;  // in place
    ASSERT_TRUE(carrySixteenBitChange(out.data(), width * 4, 2, rgb.data(), width * 3, 3, width, 1, percent, out.data(),
                                      width * 4));
    std::set<std::uint16_t> levels;
    for (std::uint32_t x = 0; x < width; ++x) {
      ASSERT_EQ(out[x * 2 + 1], ramp[x * 2 + 1]) << "alpha at " << x;
      // Where the curve gives two neighbouring bytes one byte, their samples
      // overlap (a byte's fraction stays, the step between them went): the
      // ramp turns back there, by less than a level; where it steps, never.
      if (x > 0 && percent == 100) {
        const bool stepped = rgb[x * 3] > rgb[x * 3 - 3] || nearestByte(static_cast<std::uint16_t>(x)) ==
                                                                nearestByte(static_cast<std::uint16_t>(x - 1));
        ASSERT_GE(out[x * 2] + (stepped ? 0 : 257), out[x * 2 - 2]) << "the ramp turned back at " << x;
      }
      levels.insert(out[x * 2]);
    }
    // The 8-bit picture has 256 levels at most; the curve's flat ends and overlaps merge some samples.
    EXPECT_GT(levels.size(), 100u * 256u) << percent << " %";
  }
}

TEST(SixteenBitChange, LayoutsAndStrides) {
  // Two rows of two pixels, each row padded by one pixel's samples.
  const std::vector<std::uint16_t> rgba = {
      257 * 10, 257 * 20, 257 * 30 + 5, 7,  257 * 40, 257 * 50, 257 * 60, 9,  1, 1, 1, 1,
      0,        65535,    32896,        11, 257,      514,      771,      13, 0, 0, 0, 0};
  const std::size_t stride16 = 3 * 4 * 2;
  std::vector<std::uint8_t> rgb(2 * 9, 0xEE);
  ASSERT_TRUE(reduceSixteenBitRows(rgba.data(), stride16, 4, 2, 2, rgb.data(), 9, 3));
  EXPECT_EQ(std::vector<std::uint8_t>(rgb.begin(), rgb.begin() + 6),
            (std::vector<std::uint8_t>{10, 20, 30, 40, 50, 60}));
  EXPECT_EQ(rgb[6], 0xEE) << "the stride's gap is not the picture's";
  EXPECT_EQ(std::vector<std::uint8_t>(rgb.begin() + 9, rgb.begin() + 15),
            (std::vector<std::uint8_t>{0, 255, 128, 1, 2, 3}));

  std::vector<std::uint8_t> enhanced = rgb;
  enhanced[0] = 12;  // the first pixel's red two levels up, the rest as given
  std::vector<std::uint16_t> out(rgba.size(), 0xABCD);
  ASSERT_TRUE(carrySixteenBitChange(rgba.data(), stride16, 4, enhanced.data(), 9, 3, 2, 2, 100, out.data(), stride16));
  for (std::size_t i = 0; i < rgba.size(); ++i) {
    if (i % 12 >= 8) {
      EXPECT_EQ(out[i], 0xABCD) << i;
    } else {
      EXPECT_EQ(out[i], i == 0 ? rgba[i] + 2 * 257 : rgba[i]) << i;
    }
  }

  // A grey source takes the luma of an RGB result; a grey result as it is.
  const std::uint16_t grey[2] = {257 * 100 + 3, 257 * 200 - 3};
  const std::uint8_t colourResult[6] = {110, 110, 110, 0, 255, 0};  // luma of 0, 255, 0 is 150
  const std::uint8_t greyResult[2] = {110, 150};
  for (auto [result, channels] : {std::pair{colourResult, 3}, std::pair{greyResult, 1}}) {
    std::uint16_t changed[2] = {};
    ASSERT_TRUE(carrySixteenBitChange(grey, 4, 1, result, 6, channels, 2, 1, 100, changed, 4));
    EXPECT_EQ(changed[0], 257 * 110 + 3) << channels;
    EXPECT_EQ(changed[1], 257 * 150 - 3) << channels;
  }
  std::uint8_t lumaOf[2] = {};
  ASSERT_TRUE(reduceSixteenBitRows(rgba.data(), stride16, 4, 2, 1, lumaOf, 2, 1));
  EXPECT_EQ(lumaOf[0], (299 * 10 + 587 * 20 + 114 * 30 + 500) / 1000);
}

TEST(SixteenBitChange, UnknownLayoutsWriteNothing) {
  const std::uint16_t sample[5] = {1, 2, 3, 4, 5};
  std::uint8_t bytes[5] = {9, 9, 9, 9, 9};
  std::uint16_t out[5] = {7, 7, 7, 7, 7};
  for (auto [channels, filterChannels] : {std::pair{0, 3}, std::pair{5, 3}, std::pair{3, 4}, std::pair{1, 2}}) {
    EXPECT_FALSE(reduceSixteenBitRows(sample, 10, channels, 1, 1, bytes, 5, filterChannels));
    EXPECT_FALSE(carrySixteenBitChange(sample, 10, channels, bytes, 5, filterChannels, 1, 1, 100, out, 10));
  }
  for (int i = 0; i < 5; ++i) EXPECT_EQ(bytes[i], 9);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], 7);
}

}  // namespace
