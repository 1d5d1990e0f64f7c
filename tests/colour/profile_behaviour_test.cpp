// Profiles that Little CMS reads but that make nonsense of a picture are left
// out wherever a profile is used: --keep-colour's conversion, CMYK's, and the
// check a profile passes before it is written; sound ones are kept.
#include "colour/profile_behaviour.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <functional>
#include <vector>

#include "colour/colour_space.h"
#include "colour/device_colour.h"
#include "imagefiles/image_files.h"

namespace {

// Takes over the profile and closes it whether or not it could be saved. A failed save gives an
// empty vector, which the size check on the nonsense profiles catches.
std::vector<std::uint8_t> bytesOf(cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  std::vector<std::uint8_t> bytes;
  if (cmsSaveProfileToMem(profile, nullptr, &size)) {
    bytes.resize(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
  }
  cmsCloseProfile(profile);
  return bytes;
}

// Samples the curve at 256 even steps. It must stay within 0 to 1 to fit 16 bits: 1 gives 65535.5,
// cut to 65535. The caller owns the curve returned.
cmsToneCurve* tabulated(const std::function<double(double)>& curve) {
  std::vector<cmsUInt16Number> table(256);
  for (int i = 0; i < 256; ++i) table[i] = static_cast<cmsUInt16Number>(65535 * curve(i / 255.0) + 0.5);
  return cmsBuildTabulatedToneCurve16(nullptr, 256, table.data());
}

// An RGB profile of sRGB's white and primaries with `curve` on every channel,
// then `change` applied to its tags.
std::vector<std::uint8_t> rgbProfile(cmsToneCurve* curve, const std::function<void(cmsHPROFILE)>& change = {}) {
  // Takes over the curve, which must not be used again after the call. The profile holds its own
  // copies, so the curve can be freed before the tags are changed.
  const cmsCIExyY white = {0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(curve);
  if (change) change(profile);
  return bytesOf(profile);
}

// A printer profile whose inks all come out as paper white.
std::vector<std::uint8_t> whiteInksProfile() {
  cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
  // Version 2 decides how the L*a*b* numbers in the table below are read.
  cmsSetProfileVersion(profile, 2.1);
  cmsSetDeviceClass(profile, cmsSigOutputClass);
  cmsSetColorSpace(profile, cmsSigCmykData);
  cmsSetPCS(profile, cmsSigLabData);
  cmsPipeline* lut = cmsPipelineAlloc(nullptr, 4, 3);
  std::vector<cmsUInt16Number> table(16 * 3);
  // The table has 2 grid points for each of 4 inks, so 16 nodes of 3 values. In version 2's 16-bit
  // encoding 0xFF00 is L* 100 and 0x8000 is a or b of 0, so every mix of inks gives white.
  for (std::size_t i = 0; i < table.size(); i += 3) table[i] = 0xFF00, table[i + 1] = table[i + 2] = 0x8000;
  cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocCLut16bit(nullptr, 2, 4, 3, table.data()));
  // The tag keeps a copy of the pipeline, so the stage has to be inserted before this, and the
  // pipeline is still ours to free.
  cmsWriteTag(profile, cmsSigAToB0Tag, lut);
  cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  cmsPipelineFree(lut);
  return bytesOf(profile);
}

void zeroTag(cmsHPROFILE profile, cmsTagSignature tag) {
  const cmsCIEXYZ zero = {0, 0, 0};
  cmsWriteTag(profile, tag, &zero);
}

struct Nonsense {
  const char* why;
  std::vector<std::uint8_t> profile;
};

// Each profile is well formed enough to be saved and opened; only what it does to colours is
// wrong. All are RGB but the last, which is CMYK, and the tests below rely on having both kinds.
std::vector<Nonsense> nonsenseProfiles() {
  const double divideByZero[] = {1.0, 0.0, 0.0};  // (aX + b)^g from X = -b/a, with a = 0
  return {
      {"a gamma of 0: all white", rgbProfile(cmsBuildGamma(nullptr, 0.0))},
      {"a falling curve: a negative", rgbProfile(tabulated([](double x) { return 1 - x; }))},
      {"a zigzag curve", rgbProfile(tabulated([](double x) { return x < 0.5 ? 2 * x : 2 - 2 * x; }))},
      {"a parametric curve dividing by zero", rgbProfile(cmsBuildParametricToneCurve(nullptr, 2, divideByZero))},
      {"zero colorants",
       rgbProfile(cmsBuildGamma(nullptr, 2.2),
                  [](cmsHPROFILE p) {
                    // The curve here is a sound gamma, so the three zero colorants alone make the
                    // profile nonsense: every colour comes out as black.
                    for (cmsTagSignature t : {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag})
                      zeroTag(p, t);
                  })},
      {"inks that all print white", whiteInksProfile()},
  };
}

// An empty answer means a sound profile, any other text says what is wrong with it. Both sides are
// checked, as a check that refused everything would pass the first loop.
TEST(ProfileBehaviour, NonsenseIsSeenAndSoundProfilesPass) {
  for (const Nonsense& n : nonsenseProfiles()) {
    // An ICC header is 128 bytes, so this shows that the profile was really built and saved, not
    // refused merely for being empty.
    ASSERT_GT(n.profile.size(), 128u) << n.why;
    EXPECT_NE(profileBytesMisbehaviour(n.profile.data(), n.profile.size()), "") << n.why;
  }
  const std::vector<std::uint8_t> sound[] = {srgbProfile(), profileOfPngColour(0.45455, nullptr, false),
                                             profileOfPngColour(0.45455, nullptr, true),
                                             rgbProfile(cmsBuildGamma(nullptr, 1.0))};
  for (const auto& profile : sound) EXPECT_EQ(profileBytesMisbehaviour(profile.data(), profile.size()), "");
  // Where no standard CMYK profile is found the test ends here, passed on the RGB profiles alone.
  if (standardCmykProfile().empty()) return;
  cmsHPROFILE opened = cmsOpenProfileFromFile(standardCmykProfile().c_str(), "r");
  ASSERT_NE(opened, nullptr);
  const std::vector<std::uint8_t> cmyk = bytesOf(opened);
  EXPECT_EQ(profileBytesMisbehaviour(cmyk.data(), cmyk.size()), "") << "the standard CMYK profile";
}

// The same nonsense goes to the check before writing and then to the conversion for its own colour
// space, so no path can let through what another refuses.
TEST(ProfileBehaviour, EveryPathLeavesNonsenseOut) {
  for (const Nonsense& n : nonsenseProfiles()) {
    std::string why;
    EXPECT_FALSE(iccProfileSound(n.profile, ProfileUse::AnyPixels, why)) << n.why;  // not written
    std::string notice;
    // Bytes 16 to 19 of an ICC header name the colour space, "RGB " or "CMYK", so the first letter
    // tells the two kinds apart.
    if (n.profile[16] == 'R') {  // --keep-colour: the picture is taken as sRGB
      ColourSpace space;
      // Opening still succeeds, because sRGB takes the profile's place; the notice alone shows
      // that the profile was left out.
      EXPECT_TRUE(openColourSpace(n.profile.data(), n.profile.size(), 3, space, notice)) << n.why;
      EXPECT_NE(notice.find("taken as sRGB"), std::string::npos) << n.why << ": " << notice;
      continue;
    }
    DeviceConversion conversion;  // CMYK: the standard profile, or libtiff's formula without it
    openDeviceConversion(DeviceLayout(), n.profile.data(), n.profile.size(), conversion, notice);
    // Only the mention of the profile is checked, since what replaces it depends on whether the
    // machine has a standard CMYK profile.
    EXPECT_NE(notice.find("its ICC profile"), std::string::npos) << n.why << ": " << notice;
  }
}

}  // namespace
