// The lightness scale and the split and join of a picture's lightness, swept
// over the domains where they are small enough.
#include "colour/lightness_split.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

// The sweeps of millions of colours share the work among this many threads; the tests of 256
// pixels or fewer pass 1 instead.
constexpr int kThreads = 4;

// The two tables are inverse only one way round: lightnessOf takes a grey byte to a 16-bit
// lightness, and greyOf brings each of those back to its byte. Many lightness values share one
// byte, so the other direction could not round trip.
TEST(LightnessScale, EveryGreyRoundTripsAndTheScaleOnlyRises) {
  const LightnessScale scale = makeLightnessScale();
  for (int g = 0; g < 256; ++g) EXPECT_EQ(scale.greyOf[scale.lightnessOf[g]], g) << g;
  // Equal neighbours are allowed, a fall is not; the assertion stops at the first one rather than
  // reporting thousands.
  for (std::size_t l = 1; l < scale.greyOf.size(); ++l) ASSERT_GE(scale.greyOf[l], scale.greyOf[l - 1]) << l;
  EXPECT_EQ(scale.lightnessOf[0], 0);
  EXPECT_EQ(scale.lightnessOf[255], 65535);
  // 53.585 / 100 * 65535 is 35116.9, which rounds to 35117.
  EXPECT_EQ(scale.lightnessOf[128], 35117);  // sRGB 128 is L* 53.585
}

// Every second level of each channel: 2.1 million colours.
std::vector<std::uint8_t> colourSweep(int channels) {
  std::vector<std::uint8_t> pixels;
  // Red and blue take even levels and green odd ones, so no colour here has three equal channels;
  // neutrals have a test of their own.
  for (int r = 0; r < 256; r += 2)
    for (int g = 1; g < 256; g += 2)
      for (int b = 0; b < 256; b += 2) {
        pixels.insert(pixels.end(),
                      {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)});
        // Alpha differs from pixel to pixel, so a step of 3 samples instead of 4, or alpha taken
        // for a colour, would spoil the comparison.
        if (channels == 4) pixels.push_back(static_cast<std::uint8_t>(r ^ b));
      }
  return pixels;
}

// The grey of each pixel as the filter gives it back: 3 equal bytes.
std::vector<std::uint8_t> asFilterResult(const std::vector<std::uint8_t>& grey) {
  std::vector<std::uint8_t> rgb;
  for (std::uint8_t g : grey) rgb.insert(rgb.end(), {g, g, g});
  return rgb;
}

// The split's own grey is handed back as if the filter had changed nothing, so whatever differs at
// the end comes from the conversion there and back.
TEST(LightnessSplit, AnUnchangedLightnessGivesThePictureBack) {
  for (int channels : {3, 4}) {
    const std::vector<std::uint8_t> pixels = colourSweep(channels);
    const std::size_t count = pixels.size() / channels;
    LightnessSplit split;
    std::vector<std::uint8_t> grey(count);
    std::string notice;
    ASSERT_TRUE(splitLightness(pixels.data(), channels, count, nullptr, 0, kThreads, {}, split, grey.data(), notice));
    // Having no profile at all is an ordinary case and gives no notice, unlike a profile that
    // cannot be read.
    EXPECT_EQ(notice, "");
    std::vector<std::uint8_t> rgb = asFilterResult(grey);
    // The filter's result and the output are the same buffer, so this also checks that the join
    // works in place.
    EXPECT_TRUE(joinLightness(split, rgb.data(), 100, kThreads, {}, rgb.data()));
    std::size_t moved = 0;
    for (std::size_t i = 0; i < count; ++i)
      for (int c = 0; c < 3; ++c) {
        // The joined picture has 3 samples a pixel whatever the input had, hence the two different
        // steps.
        const int difference = std::abs(rgb[i * 3 + c] - pixels[i * channels + c]);
        ASSERT_LE(difference, 1) << "pixel " << i << " channel " << c;
        moved += difference;
      }
    // No difference is above 1 by now, so the sum counts the channel values that moved: fewer than
    // 209 for the 2,097,152 colours of a sweep.
    EXPECT_LT(moved, count / 10000) << "channels " << channels;  // a few dozen of the 16.7 million colours
  }
}

// Each of the 256 neutrals must reach the filter as exactly its own byte, and the filter's answer
// must come back with no rounding through L*a*b*.
TEST(LightnessSplit, NeutralsGoToTheFilterAsTheirOwnByteAndComeBackAsItsResult) {
  std::vector<std::uint8_t> pixels;
  for (int v = 0; v < 256; ++v) pixels.insert(pixels.end(), 3, static_cast<std::uint8_t>(v));
  LightnessSplit split;
  std::vector<std::uint8_t> grey(256);
  std::string notice;
  ASSERT_TRUE(splitLightness(pixels.data(), 3, 256, nullptr, 0, 1, {}, split, grey.data(), notice));
  for (int v = 0; v < 256; ++v) EXPECT_EQ(grey[v], v);
  std::vector<std::uint8_t> enhanced;
  for (int v = 0; v < 256; ++v) enhanced.insert(enhanced.end(), 3, static_cast<std::uint8_t>(255 - v));
  std::vector<std::uint8_t> rgb(256 * 3);
  EXPECT_TRUE(joinLightness(split, enhanced.data(), 100, 1, {}, rgb.data()));
  EXPECT_EQ(rgb, enhanced);
}

// sRGB's profile as Little CMS writes it, cut to `size` bytes (all of it when 0).
std::vector<std::uint8_t> srgbProfile(std::size_t size) {
  cmsHPROFILE profile = cmsCreate_sRGBProfile();
  cmsUInt32Number bytes = 0;
  // Without a buffer the call only reports the size needed; the second call writes the bytes.
  cmsSaveProfileToMem(profile, nullptr, &bytes);
  std::vector<std::uint8_t> data(bytes);
  cmsSaveProfileToMem(profile, data.data(), &bytes);
  cmsCloseProfile(profile);
  if (size > 0) data.resize(size);
  return data;
}

// A pixel split without a profile sets the expected result; each unreadable profile must then give
// the same grey and the same L*a*b* values, with a notice saying why.
TEST(LightnessSplit, AProfileThatCannotBeReadIsNamedAndSrgbTaken) {
  const std::uint8_t pixel[3] = {200, 30, 40};
  LightnessSplit srgb;
  std::uint8_t expected = 0;
  std::string notice;
  ASSERT_TRUE(splitLightness(pixel, 3, 1, nullptr, 0, 1, {}, srgb, &expected, notice));
  const std::vector<std::uint8_t> cases[] = {
      std::vector<std::uint8_t>(300, 0x5A),  // no profile at all
      srgbProfile(200),                      // a real one, cut short
  };
  for (const std::vector<std::uint8_t>& profile : cases) {
    LightnessSplit split;
    std::uint8_t grey = 0;
    ASSERT_TRUE(splitLightness(pixel, 3, 1, profile.data(), profile.size(), 1, {}, split, &grey, notice));
    // Finding the text at position 0 means that the notice starts with it.
    EXPECT_EQ(notice.rfind("its ICC profile cannot be read (", 0), 0u) << notice;  // the library's reason follows
    EXPECT_NE(notice.find("): the colours are taken as sRGB"), std::string::npos) << notice;
    EXPECT_EQ(grey, expected);
    EXPECT_TRUE(std::equal(split.lab.get(), split.lab.get() + 3, srgb.lab.get()));
  }
  LightnessSplit whole;
  const std::vector<std::uint8_t> profile = srgbProfile(0);
  // The notice still holds the last failure's text, so the split must clear it itself for the next
  // check to hold. The grey goes into a variable whose value is no longer needed.
  ASSERT_TRUE(splitLightness(pixel, 3, 1, profile.data(), profile.size(), 1, {}, whole, &expected, notice));
  EXPECT_EQ(notice, "");
}

// A kept colour space serves the next picture of its profile, channels and
// bits (the very transforms, so the very bytes, and the notice said again),
// and a picture of any other key gets a space of its own.
TEST(ColourSpaceCache, AKeptSpaceServesTheNextPictureOfItsKeyAlone) {
  const std::vector<std::uint8_t> srgb = srgbProfile(0), damaged(300, 0x5A);
  ColourSpaceCache cache;
  std::string notice;
  ColourSpace first;
  // Taking a space succeeds even for a damaged profile, since sRGB stands in; the reason is told
  // in the notice, which the cache has to remember with the space.
  ASSERT_TRUE(takeColourSpace(&cache, damaged.data(), damaged.size(), 3, first, notice));
  const std::string firstNotice = notice;
  // Only the address is noted, to recognise the same transform later; ownership passes to the
  // cache on the next line.
  const void* transform = first.toLab.get();
  keepColourSpace(&cache, first);
  EXPECT_EQ(first.toLab, nullptr) << "given back, not shared";

  ColourSpace again;
  // Emptied so that the text compared below can only have come from the second take.
  notice.clear();
  ASSERT_TRUE(takeColourSpace(&cache, damaged.data(), damaged.size(), 3, again, notice));
  EXPECT_EQ(again.toLab.get(), transform) << "the same profile takes the kept space";
  EXPECT_EQ(notice, firstNotice) << "and hears why its profile was not used";
  keepColourSpace(&cache, again);

  // Each row changes one part of the key: the profile's bytes, the channels or the bit depth.
  struct Other {
    const std::vector<std::uint8_t>* profile;
    int channels, bitDepth;
    const char* why;
  } const others[] = {
      {&srgb, 3, 8, "another profile"},
      {&damaged, 4, 8, "the same profile for pixels with alpha"},
      {&damaged, 3, 16, "the same profile for 16-bit samples"},
  };
  for (const Other& other : others) {
    // A new cache for each row, so that a space kept for one row cannot serve the next.
    ColourSpaceCache kept;  // holding the space of the damaged profile's RGB bytes
    ColourSpace held, space;
    ASSERT_TRUE(takeColourSpace(&kept, damaged.data(), damaged.size(), 3, held, notice));
    transform = held.toLab.get();
    keepColourSpace(&kept, held);
    ASSERT_TRUE(takeColourSpace(&kept, other.profile->data(), other.profile->size(), other.channels, space, notice,
                                other.bitDepth));
    EXPECT_NE(space.toLab.get(), transform) << other.why;
    EXPECT_EQ(space.channels, other.channels) << other.why;
    EXPECT_EQ(space.bitDepth, other.bitDepth) << other.why;
  }
  ColourSpace none;
  ASSERT_TRUE(takeColourSpace(nullptr, nullptr, 0, 3, none, notice));
  EXPECT_NE(none.toLab, nullptr) << "without a cache every picture opens its own";
}

TEST(LightnessSplit, AStopEndsTheWorkEarly) {
  const std::vector<std::uint8_t> pixels = colourSweep(3);
  const std::size_t count = pixels.size() / 3;
  // What the callback has seen so far. The fields are plain, without a lock, so the reports must
  // not come from two threads at once.
  struct Told {
    int reports = 0;
    std::size_t taken = 0;
  } told;
  const PixelProgress afterTwoChunks{[](void* context, std::size_t taken, std::size_t total) {
                                       auto* told = static_cast<Told*>(context);
                                       EXPECT_GE(taken, told->taken);
                                       EXPECT_LE(taken, total);
                                       told->taken = taken;
                                       // Reports 1 and 2 answer true and the third false, which
                                       // asks for the stop.
                                       return ++told->reports <= 2;
                                     },
                                     &told};
  LightnessSplit split;
  std::vector<std::uint8_t> grey(count);
  std::string notice;
  EXPECT_FALSE(
      splitLightness(pixels.data(), 3, count, nullptr, 0, kThreads, afterTwoChunks, split, grey.data(), notice));
  // Exactly 3 shows that nothing is reported again once the answer was false.
  EXPECT_EQ(told.reports, 3);
  EXPECT_GT(told.taken, 0u);  // the two chunks the calling thread took, at least
  // The join counts its pixels from the start again; with the old count left in place, its first
  // report could be smaller and fail the check that the count never falls.
  told = Told();
  std::vector<std::uint8_t> rgb(count * 3);
  // Only the stop matters here, so the zeros in the buffer serve as the filter's result.
  EXPECT_FALSE(joinLightness(split, rgb.data(), 100, kThreads, afterTwoChunks, rgb.data()));
}

}  // namespace
