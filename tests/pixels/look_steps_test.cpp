// The looks' steps on generated pictures: what each promises of its result
// (lightness, hue, paper and ink levels, noise, tones given back).
#include "pixels/look_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Decodes an sRGB level in 0..1 to linear light. Near black the curve is a straight line: byte 10
// (0.039) is divided by 12.92, while byte 11 (0.043) already takes the power.
double linearOf(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
// CIE lightness, 0 to 100, of three 8-bit samples in R, G, B order. The weights add up to 1, so a
// grey's luminance is its own linear level: grey 119 comes out near 50, the mid grey the lift aims
// at.
double lightnessOfRgb(const std::uint8_t* p) {
  const double y = 0.2126 * linearOf(p[0] / 255.0) + 0.7152 * linearOf(p[1] / 255.0) + 0.0722 * linearOf(p[2] / 255.0);
  return y > 216.0 / 24389 ? 116 * std::cbrt(y) - 16 : y * 24389.0 / 27;
}

// Takes tightly packed RGB without alpha and at least one pixel. For an even count the result is
// the upper of the two middle values; nth_element puts just that one in place, which is all a
// median needs.
double medianLightness(const std::vector<std::uint8_t>& rgb) {
  std::vector<double> l;
  for (std::size_t i = 0; i < rgb.size(); i += 3) l.push_back(lightnessOfRgb(&rgb[i]));
  std::nth_element(l.begin(), l.begin() + l.size() / 2, l.end());
  return l[l.size() / 2];
}

// A dim picture: every level 0..63 in three hues, and a little white, 8-bit RGB.
std::vector<std::uint8_t> dimPicture(std::uint32_t& width, std::uint32_t& height) {
  width = 64;
  height = 4;
  std::vector<std::uint8_t> rgb(std::size_t{width} * height * 3);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &rgb[(y * width + x) * 3];
      const auto v = static_cast<std::uint8_t>(x);
      // One row per hue: grey, a red twice its green without blue, a cyan without red, white.
      const std::uint8_t hues[4][3] = {{v, v, v}, {v, static_cast<std::uint8_t>(v / 2), 0}, {0, v, v}, {255, 255, 255}};
      // The last row repeats the grey for its first 60 pixels, so white is 4 pixels of 256, too
      // few to shift the median.
      std::memcpy(p, hues[y == 3 && x < 60 ? 0 : y], 3);
    }
  return rgb;
}

// A progress callback that asks to stop at its first call; the step it is passed to must then
// return false.
bool stopAtOnce(void*, std::uint32_t, std::uint32_t) { return false; }

// Checks the lift at full and at half amount on the dim picture, whose zero channels and white
// corner show up an added offset or an overshoot.
TEST(LiftLightness, TakesADimPicturesMedianToMidGreyKeepingOrderHueBlackAndWhite) {
  std::uint32_t w = 0, h = 0;
  const std::vector<std::uint8_t> before = dimPicture(w, h);
  std::vector<std::uint8_t> after = before;
  // After the samples come channels, bits per channel, width, height, amount in percent, threads
  // and the progress callback, here none. The picture is changed in place, hence the copy.
  ASSERT_TRUE(liftLightness(after.data(), 3, 8, w, h, 100, 1, {}));
  EXPECT_LT(medianLightness(before), 20);
  EXPECT_NEAR(medianLightness(after), 50, 3);
  for (std::size_t i = 0; i < after.size(); i += 3) {
    if (before[i] == 0 && before[i + 1] == 0 && before[i + 2] == 0) {
      EXPECT_EQ(after[i] + after[i + 1] + after[i + 2], 0);
    }
    if (before[i] == 255) {
      EXPECT_EQ(after[i], 255);
    }
    // The hue of each pixel stays: its channels keep their order and zeros.
    for (int c = 0; c < 3; ++c) {
      EXPECT_GE(after[i + c], before[i + c]) << i;
      // Zeros must match both ways: an offset added to every channel would tint the rows that lack
      // red or blue, and a nonzero channel must not drop to 0.
      EXPECT_EQ(after[i + c] == 0, before[i + c] == 0) << i;
    }
    // Lighter in, lighter out along each row.
    if (i % (3 * w) != 0) {
      // A row's first pixel is skipped, since the one before it in memory ends the row above. The
      // half level of slack is for rounding to bytes.
      EXPECT_GE(lightnessOfRgb(&after[i]), lightnessOfRgb(&after[i - 3]) - 0.5) << i;
    }
  }
  // Half the amount goes part of the way.
  std::vector<std::uint8_t> half = before;
  ASSERT_TRUE(liftLightness(half.data(), 3, 8, w, h, 50, 1, {}));
  EXPECT_GT(medianLightness(half), medianLightness(before) + 5);
  EXPECT_LT(medianLightness(half), medianLightness(after) - 5);
}

TEST(LiftLightness, LeavesBrightPicturesAndAlphaAloneAndRefusesUnknownLayouts) {
  std::vector<std::uint8_t> bright(16 * 4 * 4);
  // Levels run from 120 to 245, all at or above mid grey, so there is nothing to lift and the
  // bytes must come back identical.
  for (std::size_t i = 0; i < bright.size(); ++i) bright[i] = static_cast<std::uint8_t>(120 + i % 130);
  std::vector<std::uint8_t> copy = bright;
  ASSERT_TRUE(liftLightness(copy.data(), 4, 8, 16, 4, 100, 1, {}));
  EXPECT_EQ(copy, bright);
  std::vector<std::uint8_t> dark(16 * 4 * 4, 10);
  // Alpha values all differ, so an alpha that was changed or moved to another pixel would show.
  for (std::size_t i = 3; i < dark.size(); i += 4) dark[i] = static_cast<std::uint8_t>(i);
  copy = dark;
  ASSERT_TRUE(liftLightness(copy.data(), 4, 8, 16, 4, 100, 1, {}));
  // One comparison covers both rules: every colour byte must change and every fourth byte, the
  // alpha, must not.
  for (std::size_t i = 0; i < dark.size(); ++i) EXPECT_EQ(copy[i] == dark[i], i % 4 == 3) << i;
  ASSERT_TRUE(liftLightness(dark.data(), 4, 8, 16, 4, 0, 1, {}));
  EXPECT_FALSE(liftLightness(dark.data(), 5, 8, 16, 4, 100, 1, {}));
  EXPECT_FALSE(liftLightness(dark.data(), 3, 12, 16, 4, 100, 1, {}));
  EXPECT_FALSE(liftLightness(copy.data(), 4, 8, 16, 4, 100, 1, {stopAtOnce, nullptr}));
}

TEST(LiftLightness, SixteenBitsGiveTheEightBitPicturesLevels) {
  std::uint32_t w = 0, h = 0;
  std::vector<std::uint8_t> eight = dimPicture(w, h);
  std::vector<std::uint16_t> sixteen(eight.size());
  // 257 is 65535 / 255, so 0 stays 0 and 255 becomes 65535.
  for (std::size_t i = 0; i < eight.size(); ++i) sixteen[i] = static_cast<std::uint16_t>(eight[i] * 257);
  ASSERT_TRUE(liftLightness(eight.data(), 3, 8, w, h, 100, 1, {}));
  ASSERT_TRUE(liftLightness(reinterpret_cast<std::uint8_t*>(sixteen.data()), 3, 16, w, h, 100, 1, {}));
  // Adding 128 before dividing by 257 rounds to the nearest byte. One level of difference is
  // allowed, as each depth rounds its own result.
  for (std::size_t i = 0; i < eight.size(); ++i) EXPECT_NEAR((sixteen[i] + 128) / 257, eight[i], 1) << i;
}

// A page photographed under light that falls from 220 on the left to 90 on
// the right, with lines of ink a third as bright as the paper under them.
struct Page {
  std::uint32_t width = 320, height = 200;
  std::vector<std::uint8_t> grey;
  // True where ink was drawn, so that a test can still tell ink from paper after the grey levels
  // have changed.
  std::vector<bool> ink;
};

// The seed is fixed, but the standard leaves normal_distribution's algorithm to the library, so
// the grain can differ between toolchains; limits on these pages need slack.
Page litPage(double left, double right, double inkShare) {
  Page page;
  page.grey.resize(std::size_t{page.width} * page.height);
  page.ink.resize(page.grey.size());
  std::mt19937 random(7);
  std::normal_distribution<double> grain(0, 1.5);
  for (std::uint32_t y = 0; y < page.height; ++y)
    for (std::uint32_t x = 0; x < page.width; ++x) {
      const std::size_t i = std::size_t{y} * page.width + x;
      const double paper = left + (right - left) * x / (page.width - 1);
      // Ink fills 4 rows of every 20 and 5 columns of every 9, clear of the side margins: about a
      // tenth of the page, so paper dominates.
      page.ink[i] = y % 20 >= 8 && y % 20 < 12 && x % 9 < 5 && x > 10 && x < page.width - 10;
      page.grey[i] =
          static_cast<std::uint8_t>(std::clamp((page.ink[i] ? paper * inkShare : paper) + grain(random), 0.0, 255.0));
    }
  return page;
}

TEST(FlattenPaper, MakesUnevenlyLitPaperWhiteAndKeepsTheInkDark) {
  struct Case {
    const char* why;
    double left, right, inkShare;
    // Limits for the 5th percentile of the paper and the 95th of the ink. In the first case ink on
    // the left is about 77 and paper on the right 90, so the result depends on following the light
    // across the page.
    int paperAtLeast, inkAtMost;
  } cases[] = {
      {"light falling off across a phone photo (its grain grows where the light is least)", 220, 90, 0.35, 225, 110},
      {"a dim page: grey paper", 85, 80, 0.4, 235, 120},
      {"a faded scan: grey ink on white paper", 253, 252, 0.6, 240, 60},
  };
  for (const Case& c : cases) {
    Page page = litPage(c.left, c.right, c.inkShare);
    ASSERT_TRUE(flattenPaper(page.grey.data(), 1, 8, page.width, page.height, 1, {}));
    std::vector<int> paper, ink;
    for (std::size_t i = 0; i < page.grey.size(); ++i) (page.ink[i] ? ink : paper).push_back(page.grey[i]);
    std::sort(paper.begin(), paper.end());
    std::sort(ink.begin(), ink.end());
    EXPECT_GE(paper[paper.size() / 2], 245) << c.why;
    EXPECT_GE(paper[paper.size() / 20], c.paperAtLeast) << c.why;  // 95 % of the paper
    EXPECT_LE(ink[ink.size() * 19 / 20], c.inkAtMost) << c.why;    // 95 % of the ink
  }
}

TEST(FlattenPaper, TakesColourChannelsAlikeAndAlphaNot) {
  Page page = litPage(200, 120, 0.3);
  std::vector<std::uint16_t> rgba(page.grey.size() * 4);
  for (std::size_t i = 0; i < page.grey.size(); ++i) {
    for (int c = 0; c < 3; ++c) rgba[4 * i + c] = static_cast<std::uint16_t>(page.grey[i] * 257);
    // The page has 64000 pixels, so the index fits 16 bits and each alpha is unique.
    rgba[4 * i + 3] = static_cast<std::uint16_t>(i);
  }
  ASSERT_TRUE(flattenPaper(page.grey.data(), 1, 8, page.width, page.height, 1, {}));
  ASSERT_TRUE(flattenPaper(reinterpret_cast<std::uint8_t*>(rgba.data()), 4, 16, page.width, page.height, 1, {}));
  for (std::size_t i = 0; i < page.grey.size(); ++i) {
    EXPECT_EQ(rgba[4 * i], rgba[4 * i + 2]);
    // The 8-bit grey result flattened above is the reference for the 16-bit colour one.
    EXPECT_NEAR((rgba[4 * i] + 128) / 257, page.grey[i], 2) << i;
    EXPECT_EQ(rgba[4 * i + 3], static_cast<std::uint16_t>(i));
  }
  EXPECT_FALSE(flattenPaper(page.grey.data(), 0, 8, page.width, page.height, 1, {}));
  EXPECT_FALSE(flattenPaper(page.grey.data(), 1, 8, page.width, page.height, 1, {stopAtOnce, nullptr}));
}

// Standard deviation of the bytes in [from, to), channels mixed; the range must not be empty.
// Rounding can take the variance of equal bytes slightly below 0, so it is held at 0 before the
// root.
double deviation(const std::vector<std::uint8_t>& rgb, std::size_t from, std::size_t to) {
  double sum = 0, square = 0;
  for (std::size_t i = from; i < to; ++i) {
    sum += rgb[i];
    square += static_cast<double>(rgb[i]) * rgb[i];
  }
  const double n = static_cast<double>(to - from);
  return std::sqrt(std::max(0.0, square / n - (sum / n) * (sum / n)));
}

// A stand-in for the filter that brightens and triples every difference from the mean, noise and detail alike.
std::vector<std::uint8_t> steepened(const std::vector<std::uint8_t>& rgb) {
  // 60 maps to 100 and each level away from it counts three: 61 gives 103, 80 gives 160. Inputs up
  // to 26 clip to 0 and from 112 to 255.
  std::vector<std::uint8_t> out(rgb.size());
  for (std::size_t i = 0; i < rgb.size(); ++i)
    out[i] = static_cast<std::uint8_t>(std::clamp(3 * (rgb[i] - 60) + 100, 0, 255));
  return out;
}

TEST(GuardNoise, SmoothsTheChangeOfFlatAreasAndKeepsItOnDetail) {
  // The top half flat with a noise of one level, the bottom half stripes 40 levels apart.
  const std::uint32_t w = 64, h = 64;
  std::vector<std::uint8_t> before(std::size_t{w} * h * 3);
  std::mt19937 random(3);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        before[(y * w + x) * 3 + c] = static_cast<std::uint8_t>(y < h / 2 ? 60 + random() % 3 : (x / 2) % 2 ? 80 : 40);
  const std::vector<std::uint8_t> filtered = steepened(before);
  std::vector<std::uint8_t> after = filtered;
  ASSERT_TRUE(guardNoise(before.data(), after.data(), w, h, 100, 1, {}));
  // Eight rows on each side of the seam between flat and striped halves are left out, where one
  // area may affect the other.
  const std::size_t half = before.size() / 2, band = std::size_t{w} * 3 * 8;
  // Flat rows away from the stripes: the noise is the picture's own again, brightened as the picture is (100 / 60).
  EXPECT_GT(deviation(filtered, 0, half - band), deviation(before, 0, half - band) * 2.8);
  // The limit is about 2.2 times the original noise, against the 3 times that the filter made of
  // it.
  EXPECT_LT(deviation(after, 0, half - band), deviation(before, 0, half - band) * 100 / 60 * 1.3);
  for (std::size_t i = 0; i < half - band; ++i) ASSERT_NEAR(after[i], 100, 8) << i;
  // The stripes keep the filter's own bytes.
  EXPECT_TRUE(std::equal(after.begin() + half + band, after.end(), filtered.begin() + half + band));
  // guardNoise writes into its second picture, so the filter's bytes are restored before the run
  // at strength 0, which must leave them as they are.
  after = filtered;
  ASSERT_TRUE(guardNoise(before.data(), after.data(), w, h, 0, 1, {}));
  EXPECT_EQ(after, filtered);
  EXPECT_FALSE(guardNoise(before.data(), after.data(), w, h, 100, 1, {stopAtOnce, nullptr}));
}

// The expected values follow a share that fades evenly from the end of the scale to nothing 96
// levels away. For 48 at 50 %, 0.5 x (1 - 48 / 96) = 0.25 of the 48 lost levels gives 12; for 235,
// 20 below white, 255 - 20 x 0.79 gives 239.
TEST(GiveBackTones, GivesBackTheShareOfDarkAndBrightTonesAskedFor) {
  struct Case {
    const char* why;
    std::uint8_t before, filtered;
    std::int32_t shadows, highlights;
    std::uint8_t expected;
  } cases[] = {
      {"black crushed from 20: given back but for a fifth (20 of 96 from black)", 20, 0, 100, 0, 16},
      {"half given back, less by how far from black", 48, 0, 50, 0, 12},
      {"a mid tone is the filter's own", 128, 90, 100, 100, 90},
      {"a dark tone the filter lightened stays lightened", 20, 50, 100, 0, 50},
      {"a channel clipped by the filter is never left at 0", 90, 0, 10, 0, 1},
      {"one at 0 before stays at 0", 0, 0, 100, 0, 0},
      {"white blown from 235: given back but for a fifth", 235, 255, 0, 100, 239},
      {"blown, no highlights asked: the filter's own", 235, 255, 100, 0, 255},
      {"a channel blown by the filter is never left at 255", 170, 255, 0, 10, 254},
  };
  for (const Case& c : cases) {
    const std::uint8_t before[3] = {c.before, c.before, c.before};
    std::uint8_t after[3] = {c.filtered, c.filtered, c.filtered};
    ASSERT_TRUE(giveBackTones(before, after, 1, 1, c.shadows, c.highlights, 1, {}));
    EXPECT_EQ(after[0], c.expected) << c.why;
  }
  const std::uint8_t before[3] = {};
  std::uint8_t after[3] = {};
  EXPECT_FALSE(giveBackTones(before, after, 1, 1, 100, 0, 1, {stopAtOnce, nullptr}));
}

// Bands of rows shared among threads, and the boxes' sums down columns, give the bytes of one thread.
TEST(LookSteps, AnyNumberOfThreadsGivesTheSameBytes) {
  const std::uint32_t w = 173, h = 301;  // bands and column bands that do not divide the picture
  std::vector<std::uint8_t> before(std::size_t{w} * h * 3);
  std::mt19937 random(11);
  // Levels stay below 90, dark enough for the lift to act, and steepened crushes those up to 26 to
  // black, which leaves giveBackTones something to return.
  for (auto& byte : before) byte = static_cast<std::uint8_t>(random() % 90);
  const std::vector<std::uint8_t> filtered = steepened(before);
  std::vector<std::vector<std::uint8_t>> results;
  for (int threads : {1, 2, 5}) {
    // Fresh copies for each thread count, as the steps work in place and would otherwise build on
    // the previous run.
    std::vector<std::uint8_t> picture = before, after = filtered;
    ASSERT_TRUE(flattenPaper(picture.data(), 3, 8, w, h, threads, {}));
    ASSERT_TRUE(liftLightness(picture.data(), 3, 8, w, h, 100, threads, {}));
    ASSERT_TRUE(guardNoise(before.data(), after.data(), w, h, 100, threads, {}));
    ASSERT_TRUE(giveBackTones(before.data(), after.data(), w, h, 60, 60, threads, {}));
    // Both pictures go into one result, so a single comparison with the one-thread run covers all
    // four steps.
    picture.insert(picture.end(), after.begin(), after.end());
    results.push_back(picture);
  }
  EXPECT_TRUE(results[0] == results[1]);
  EXPECT_TRUE(results[0] == results[2]);
}

}  // namespace
