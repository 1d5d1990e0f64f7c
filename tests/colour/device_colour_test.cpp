// Inks and L*a*b* into sRGB, and the profiles made here: swept where the
// domain is small, against what each encoding must give.
#include "colour/device_colour.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstdlib>
#include <vector>

namespace {

// Every 17th level of each ink: 65536 colours, black and full ink included.
std::vector<std::uint8_t> inkSweep() {
  std::vector<std::uint8_t> inks;
  for (int c = 0; c < 256; c += 17)
    for (int m = 0; m < 256; m += 17)
      for (int y = 0; y < 256; y += 17)
        for (int k = 0; k < 256; k += 17)
          inks.insert(inks.end(), {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(m),
                                   static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(k)});
  return inks;
}

// Converts `count` pixels with no embedded profile (null and 0), so the notice must name the
// standard one. The result has four bytes per pixel when the layout has an alpha slot, three
// otherwise. It is filled with 0xAB beforehand, so a byte the conversion does not write stays
// recognisable; the alpha test reads that value back.
std::vector<std::uint8_t> converted(const DeviceLayout& layout, const void* row, std::size_t count) {
  DeviceConversion conversion;
  std::string notice;
  EXPECT_TRUE(openDeviceConversion(layout, nullptr, 0, conversion, notice)) << notice;
  EXPECT_NE(notice.find("standard CMYK profile"), std::string::npos) << notice;
  std::vector<std::uint8_t> rgb(count * (layout.alphaSlot ? 4 : 3), 0xAB);
  // A fatal ASSERT cannot be used in a function that returns a value, so a failed opening gets
  // this far. Without a transform the row is skipped and the caller receives the 0xAB fill.
  if (conversion.transform) convertDeviceRow(conversion, row, rgb.data(), count);
  return rgb;
}

TEST(DeviceColour, InvertedSixteenBitAndEightBitInksAgree) {
  if (standardCmykProfile().empty()) GTEST_SKIP() << "no standard CMYK profile (libgs-common)";
  const std::vector<std::uint8_t> inks = inkSweep();
  const std::size_t count = inks.size() / 4;
  DeviceLayout layout;
  const std::vector<std::uint8_t> plain = converted(layout, inks.data(), count);
  std::vector<std::uint8_t> flipped(inks);
  for (std::uint8_t& v : flipped) v = static_cast<std::uint8_t>(255 - v);
  layout.inverted = true;
  EXPECT_EQ(converted(layout, flipped.data(), count), plain);  // Adobe's 0 is full ink
  // The one layout object is changed step by step, and `inverted` has to be cleared here because
  // `wide` is built from the unflipped inks.
  layout.inverted = false;
  layout.bytesPerSample = 2;
  std::vector<std::uint16_t> wide(inks.begin(), inks.end());
  // Multiplying by 257 repeats the byte in both halves, so full scale meets full scale: 17 becomes
  // 4369 (0x1111) and 255 becomes 65535.
  for (std::uint16_t& v : wide) v = static_cast<std::uint16_t>(v * 257);
  const std::vector<std::uint8_t> fromWide = converted(layout, wide.data(), count);
  int worst = 0;
  for (std::size_t i = 0; i < plain.size(); ++i) worst = std::max(worst, std::abs(fromWide[i] - plain[i]));
  EXPECT_LE(worst, 1);
  // The sweep starts with all four inks at 0, so the first three bytes are the colour of bare
  // paper.
  EXPECT_EQ(std::vector<std::uint8_t>(plain.begin(), plain.begin() + 3), std::vector<std::uint8_t>(3, 255));  // paper
}

TEST(DeviceColour, ExtraSamplesArePassedOverAndTheAlphaSlotLeftAlone) {
  if (standardCmykProfile().empty()) GTEST_SKIP() << "no standard CMYK profile (libgs-common)";
  const std::uint8_t bare[8] = {0, 0, 0, 0, 10, 200, 30, 40};
  // The same two colours, each followed by a fifth sample (99, then 7). With a stride of four the
  // second pixel would wrongly start at 99 instead of 10.
  const std::uint8_t extra[10] = {0, 0, 0, 0, 99, 10, 200, 30, 40, 7};
  DeviceLayout layout;
  const std::vector<std::uint8_t> expected = converted(layout, bare, 2);
  layout.extraSamples = 1;
  layout.alphaSlot = true;
  const std::vector<std::uint8_t> got = converted(layout, extra, 2);
  EXPECT_EQ(got[3], 0xAB);
  EXPECT_EQ(got[7], 0xAB);
  EXPECT_EQ(std::vector<std::uint8_t>(got.begin(), got.begin() + 3),
            std::vector<std::uint8_t>(expected.begin(), expected.begin() + 3));
  // The second pixel starts at byte 4 with the alpha slot but at byte 3 without it, so the two
  // ranges differ by one.
  EXPECT_EQ(std::vector<std::uint8_t>(got.begin() + 4, got.begin() + 7),
            std::vector<std::uint8_t>(expected.begin() + 3, expected.end()));
}

TEST(DeviceColour, LabIsRelativeToItsWhitePoint) {
  // (white x, y; L*a*b*; sRGB; why)
  struct Case {
    double white[2];
    double lab[3];
    int rgb[3];
    const char* why;
  };
  const Case cases[] = {
      {{0.3457, 0.3585}, {100, 0, 0}, {255, 255, 255}, "D50 white is white"},
      {{0.3127, 0.3290}, {100, 0, 0}, {255, 255, 255}, "D65 white is white too"},
      {{0.3127, 0.3290}, {0, 0, 0}, {0, 0, 0}, "black"},
      {{0.3127, 0.3290}, {53.2408, 80.0925, 67.2032}, {255, 0, 0}, "sRGB red by D65, as ImageMagick writes it"},
      {{0.3127, 0.3290}, {50, 0, 0}, {119, 119, 119}, "a neutral stays neutral"},
  };
  // The white point belongs to the layout, so each case opens its own conversion. L* 100 with a*
  // and b* at 0 must reach 255 in every channel under both whites.
  for (const Case& c : cases) {
    DeviceLayout layout;
    layout.space = DeviceSpace::Lab;
    layout.white[0] = c.white[0];
    layout.white[1] = c.white[1];
    DeviceConversion conversion;
    std::string notice;
    ASSERT_TRUE(openDeviceConversion(layout, nullptr, 0, conversion, notice)) << notice;
    double lab[3] = {c.lab[0], c.lab[1], c.lab[2]};
    std::uint8_t rgb[3] = {};
    convertLabRow(conversion, lab, rgb, 1);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(rgb[i], c.rgb[i], 1) << c.why << ", channel " << i;
  }
}

TEST(DeviceColour, AProfileOfPngColourHasItsCurveAndKind) {
  // (gamma, grey, the curve at one half, the profile's colour space)
  struct Case {
    double gamma;
    bool grey;
    double half;
    cmsColorSpaceSignature space;
  };
  // A gamma of 0.45455 is the encoding exponent, so the profile's curve has its inverse, about
  // 2.2: 0.5 to the power 2.2 is 0.2176. The sRGB curve gives ((0.5 + 0.055) / 1.055) to the power
  // 2.4, which is 0.2140.
  const Case cases[] = {{1.0, false, 0.5, cmsSigRgbData},
                        {0.45455, false, 0.2176, cmsSigRgbData},
                        {0.45455, true, 0.2176, cmsSigGrayData},
                        {0, false, 0.2140, cmsSigRgbData}};  // no gAMA: sRGB's own curve
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> bytes = profileOfPngColour(c.gamma, nullptr, c.grey);
    // An ICC header alone takes 128 bytes, so a usable profile must be longer; this also guards
    // the read of byte 24.
    ASSERT_GT(bytes.size(), 128u);
    // The header keeps the year in bytes 24 and 25, high byte first; 2000 is 0x07D0.
    EXPECT_EQ(bytes[24], 0x07);  // dated 2000, whenever it is made
    cmsHPROFILE profile = cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(cmsGetColorSpace(profile), c.space);
    // The curve belongs to the profile: it is not freed here, and it must be evaluated before the
    // profile is closed.
    const auto* curve =
        static_cast<const cmsToneCurve*>(cmsReadTag(profile, c.grey ? cmsSigGrayTRCTag : cmsSigRedTRCTag));
    ASSERT_NE(curve, nullptr);
    // The tolerance is smaller than the 0.0036 between the 2.2 and sRGB curves at this point, so
    // one cannot pass for the other.
    EXPECT_NEAR(cmsEvalToneCurveFloat(curve, 0.5f), c.half, 0.002) << c.gamma;
    cmsCloseProfile(profile);
  }
}

TEST(DeviceColour, AProfileThatIsNoCmykOneGivesWayToTheStandard) {
  if (standardCmykProfile().empty()) GTEST_SKIP() << "no standard CMYK profile (libgs-common)";
  const std::vector<std::uint8_t> rgb = srgbProfile();
  // Two ways to be unusable: `rgb` is a readable profile for the wrong kind of pixel, `junk` does
  // not parse at all. The table below holds pointers to both, so they must outlive it.
  const std::vector<std::uint8_t> junk(300, 0x5A);
  // (profile, what the notice says)
  const std::pair<const std::vector<std::uint8_t>*, const char*> cases[] = {{&rgb, "does not describe CMYK pixels"},
                                                                            {&junk, "cannot be read"}};
  for (const auto& c : cases) {
    DeviceConversion conversion;
    std::string notice;
    // A bad profile is not a failure: opening still succeeds, and the notice has to give both the
    // reason and the profile used instead.
    EXPECT_TRUE(openDeviceConversion(DeviceLayout(), c.first->data(), c.first->size(), conversion, notice));
    EXPECT_NE(notice.find(c.second), std::string::npos) << notice;
    EXPECT_NE(notice.find("standard CMYK profile"), std::string::npos) << notice;
  }
}

}  // namespace
