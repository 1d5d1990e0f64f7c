// The direct way back from L*a*b* against Little CMS's full evaluation, swept
// over the whole L*a*b* encoding for profiles of each kind of curve.
#include "colour/direct_way_back.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

struct ProfileCloser {
  void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;
struct TransformDeleter {
  void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using Transform = std::unique_ptr<void, TransformDeleter>;

// A matrix shaper of Adobe RGB's primaries and D65 white with `curve` on every channel.
Profile withCurve(cmsToneCurve* curve) {
  const cmsCIExyY white = {0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* curves[3] = {curve, curve, curve};
  Profile made(cmsCreateRGBProfile(&white, &primaries, curves));
  cmsFreeToneCurve(curve);
  return made;
}

// A tabulated curve of `n` entries: a power of 1.8 with a straight start, as camera profiles store them.
cmsToneCurve* table(int n) {
  std::vector<cmsUInt16Number> values(n);
  for (int i = 0; i < n; ++i) {
    const double x = static_cast<double>(i) / (n - 1);
    values[i] = static_cast<cmsUInt16Number>(65535.0 * (x < 0.02 ? x / 16.0 : std::pow(x, 1.8)) + 0.5);
  }
  return cmsBuildTabulatedToneCurve16(nullptr, n, values.data());
}

Transform fullWayBack(cmsHPROFILE rgb) {
  const Profile lab(cmsCreateLab4Profile(nullptr));
  return Transform(
      cmsCreateTransform(lab.get(), TYPE_Lab_16, rgb, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE));
}

// L every 129 units, a and b every 771: 508 x 86 x 86, 3.8 million colours of the
// encoding, most of them outside any gamut (the library then clips).
std::vector<std::uint16_t> labSweep() {
  std::vector<std::uint16_t> lab;
  for (int l = 0; l < 65536; l += 129)
    for (int a = 0; a < 65536; a += 771)
      for (int b = 0; b < 65536; b += 771)
        lab.insert(lab.end(),
                   {static_cast<std::uint16_t>(l), static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(b)});
  return lab;
}

TEST(DirectWayBack, GivesTheLibrarysBytesForEveryKindOfCurve) {
  static const double kSrgbCurve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  struct Case {
    const char* why;
    Profile profile;
  };
  Case cases[] = {
      {"sRGB as the library makes it: the fallback of every picture", Profile(cmsCreate_sRGBProfile())},
      {"a pure power, steep at black (PNG gamma, Adobe RGB)", withCurve(cmsBuildGamma(nullptr, 2.2))},
      {"the sRGB curve on other primaries", withCurve(cmsBuildParametricToneCurve(nullptr, 4, kSrgbCurve))},
      {"a table of 1024 entries, reversed by the library's search", withCurve(table(1024))},
      {"a table of 26 entries, coarse steps", withCurve(table(26))},
      {"linear: every byte equally wide", withCurve(cmsBuildGamma(nullptr, 1.0))},
  };
  const std::vector<std::uint16_t> lab = labSweep();
  const std::size_t count = lab.size() / 3;
  for (Case& c : cases) {
    ASSERT_TRUE(c.profile) << c.why;
    const Transform full = fullWayBack(c.profile.get());
    const std::unique_ptr<DirectWayBack> direct = makeDirectWayBack(c.profile.get(), full.get());
    ASSERT_TRUE(direct) << c.why;
    std::vector<std::uint8_t> ours(count * 3), theirs(count * 3);
    labToBytes(*direct, full.get(), lab.data(), ours.data(), count);
    cmsDoTransform(full.get(), lab.data(), theirs.data(), static_cast<cmsUInt32Number>(count));
    std::size_t differ = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) differ += ours[i] != theirs[i];
    EXPECT_EQ(differ, 0u) << c.why;
  }
}

TEST(DirectWayBack, IsRefusedWhereTheLibraryMustSay) {
  // A curve that falls somewhere: its bytes are no staircase.
  std::vector<cmsUInt16Number> zigzag(256);
  for (int i = 0; i < 256; ++i) zigzag[i] = static_cast<cmsUInt16Number>((i < 128 ? i : 383 - i) * 257);
  const Profile falls = withCurve(cmsBuildTabulatedToneCurve16(nullptr, 256, zigzag.data()));
  const Profile lab(cmsCreateLab4Profile(nullptr));  // no matrix shaper at all
  for (cmsHPROFILE profile : {falls.get()}) {
    const Transform full = fullWayBack(profile);
    ASSERT_TRUE(full);
    EXPECT_FALSE(makeDirectWayBack(profile, full.get()));
  }
  EXPECT_FALSE(makeDirectWayBack(lab.get(), nullptr));
}

}  // namespace
