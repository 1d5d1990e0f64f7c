// Ink and L*a*b* pictures into sRGB (see device_colour.h).
//
// Relative colorimetric, as for --keep-colour: paper white becomes the
// screen's white and every colour inside sRGB's gamut lands where it is;
// a CMYK gamut lies nearly all inside sRGB's, so little is clipped.
// CMYK goes through the library's precalculated table (within two levels of
// the full evaluation on Ghostscript's press profile, 0.13 on average): it
// takes 25 ms to make and then converts 21 MP/s a core, where the full
// evaluation converts 2.7 MP/s, so a small picture is evaluated in full (its
// higher-resolution table costs 120 ms for no better worst case). L*a*b* is
// evaluated in full, as the table over L*a*b* misses near the gamut's edge
// (see colour_space.cpp).
#include "colour/device_colour.h"
#include "colour/profile_behaviour.h"

#include <lcms2.h>

#include <unistd.h>
#include <algorithm>

namespace {

struct ProfileCloser {
  void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

// Ghostscript's own CMYK profile (Debian's libgs-common) is on nearly every
// system that prints; its successor's name is tried too.
const char* const kStandardCmyk[] = {"/usr/share/color/icc/ghostscript/default_cmyk.icc",
                                     "/usr/share/ghostscript/iccprofiles/default_cmyk.icc"};

cmsUInt32Number inputFormat(const DeviceLayout& layout) {
  if (layout.space == DeviceSpace::Lab) return TYPE_XYZ_DBL;
  return COLORSPACE_SH(PT_CMYK) | CHANNELS_SH(4) | BYTES_SH(layout.bytesPerSample) | EXTRA_SH(layout.extraSamples) |
         FLAVOR_SH(layout.inverted ? 1 : 0);
}

// Below this many pixels the table would cost more to make than it saves.
constexpr std::uint64_t kFewPixels = 65536;

bool makeTransform(cmsContext context, cmsHPROFILE from, const DeviceLayout& layout, DeviceConversion& conversion) {
  const Profile srgb(cmsCreate_sRGBProfileTHR(context));
  if (!srgb) return false;
  const cmsUInt32Number output = layout.alphaSlot ? TYPE_RGBA_8 : TYPE_RGB_8;
  const bool few = layout.pixels > 0 && layout.pixels < kFewPixels;
  const cmsUInt32Number flags = layout.space == DeviceSpace::Lab || few ? cmsFLAGS_NOOPTIMIZE : 0;
  conversion.transform.reset(cmsCreateTransformTHR(context, from, inputFormat(layout), srgb.get(), output,
                                                   INTENT_RELATIVE_COLORIMETRIC, flags));
  return conversion.transform != nullptr;
}

// Why the file's own profile is not used, or empty when it is (the transform is then made).
std::string tryOwnProfile(cmsContext context, const std::uint8_t* profile, std::size_t size, const DeviceLayout& layout,
                          DeviceConversion& conversion) {
  const Profile own(cmsOpenProfileFromMemTHR(context, profile, static_cast<cmsUInt32Number>(size)));
  if (!own) return std::string("its ICC profile cannot be read (") + conversion.error->text + ")";
  if (cmsGetColorSpace(own.get()) != cmsSigCmykData) return "its ICC profile does not describe CMYK pixels";
  const std::string misbehaviour = profileMisbehaviour(context, own.get());
  if (!misbehaviour.empty()) return "its ICC profile " + misbehaviour;
  if (makeTransform(context, own.get(), layout, conversion)) return "";
  return std::string("its ICC profile cannot convert its inks (") + conversion.error->text + ")";
}

bool throughStandardCmyk(cmsContext context, const DeviceLayout& layout, DeviceConversion& conversion,
                         std::string& notice) {
  const std::string path = standardCmykProfile();
  if (path.empty()) {
    notice += "no standard CMYK profile is installed (Debian's libgs-common has one)";
    return false;
  }
  const Profile standard(cmsOpenProfileFromFileTHR(context, path.c_str(), "r"));
  if (standard && makeTransform(context, standard.get(), layout, conversion)) {
    notice += "its inks are converted through the standard CMYK profile (" + path + ")";
    return true;
  }
  notice += "the standard CMYK profile " + path + " cannot be used (" + conversion.error->text + ")";
  return false;
}

// L*a*b* is relative to the file's white: taken to XYZ by that white and
// adapted to D50's with Bradford's transform (linear, so a matrix once), as the
// profile connection space has it.
bool prepareLab(cmsContext context, const DeviceLayout& layout, DeviceConversion& conversion) {
  const cmsCIExyY white = {layout.white[0], layout.white[1], 1.0};
  cmsCIEXYZ whiteXyz;
  cmsxyY2XYZ(&whiteXyz, &white);
  conversion.white[0] = whiteXyz.X;
  conversion.white[1] = whiteXyz.Y;
  conversion.white[2] = whiteXyz.Z;
  for (int column = 0; column < 3; ++column) {
    const cmsCIEXYZ unit = {column == 0 ? 1.0 : 0.0, column == 1 ? 1.0 : 0.0, column == 2 ? 1.0 : 0.0};
    cmsCIEXYZ adapted;
    if (!cmsAdaptToIlluminant(&adapted, &whiteXyz, cmsD50_XYZ(), &unit)) return false;
    conversion.toD50[0][column] = adapted.X;
    conversion.toD50[1][column] = adapted.Y;
    conversion.toD50[2][column] = adapted.Z;
  }
  const Profile xyz(cmsCreateXYZProfileTHR(context));
  return xyz && makeTransform(context, xyz.get(), layout, conversion);
}

// The library dates a profile when it makes it; a fixed date (2000-01-01, at
// bytes 24 to 35 of the header) makes the same input give the same output
// bytes on every run. The profile has no ID (its MD5) that the date would break.
void fixDate(std::vector<std::uint8_t>& profile) {
  static const std::uint8_t kDate[12] = {0x07, 0xD0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
  if (profile.size() >= 128) std::copy(kDate, kDate + sizeof kDate, profile.begin() + 24);
}

std::vector<std::uint8_t> saved(cmsHPROFILE profile) {
  cmsUInt32Number bytes = 0;
  std::vector<std::uint8_t> out;
  if (!profile || !cmsSaveProfileToMem(profile, nullptr, &bytes) || bytes == 0) return out;
  out.resize(bytes);
  if (!cmsSaveProfileToMem(profile, out.data(), &bytes)) out.clear();
  fixDate(out);
  return out;
}

}  // namespace

std::string standardCmykProfile() {
  for (const char* path : kStandardCmyk)
    if (access(path, R_OK) == 0) return path;
  return std::string();
}

bool openDeviceConversion(const DeviceLayout& layout, const std::uint8_t* profile, std::size_t size,
                          DeviceConversion& conversion, std::string& notice) {
  conversion.transform.reset();
  conversion.context.reset();
  conversion.error = std::make_unique<ColourErrorText>();
  conversion.context.reset(openColourContext(conversion.error.get()));
  notice.clear();
  if (!conversion.context) {
    notice = "no memory for the colour conversion";
    return false;
  }
  cmsContext context = conversion.context.get();
  if (layout.space == DeviceSpace::Lab) {
    if (prepareLab(context, layout, conversion)) return true;
    notice = "no memory for the colour conversion";
    return false;
  }
  if (size > 0 && size <= 0xFFFFFFFFu) {
    const std::string why = tryOwnProfile(context, profile, size, layout, conversion);
    if (why.empty()) return true;
    notice = why + ": ";
  } else {
    notice = "it has no ICC profile for its CMYK pixels: ";
  }
  return throughStandardCmyk(context, layout, conversion, notice);
}

void convertDeviceRow(const DeviceConversion& conversion, const void* row, std::uint8_t* out, std::size_t count) {
  // The library counts pixels in 32 bits; a row is far shorter.
  cmsDoTransform(conversion.transform.get(), row, out, static_cast<cmsUInt32Number>(count));
}

void convertLabRow(const DeviceConversion& conversion, double* lab, std::uint8_t* out, std::size_t count) {
  const cmsCIEXYZ white = {conversion.white[0], conversion.white[1], conversion.white[2]};
  for (std::size_t i = 0; i < count; ++i) {
    double* p = lab + i * 3;
    const cmsCIELab value = {p[0], p[1], p[2]};
    cmsCIEXYZ xyz;
    cmsLab2XYZ(&white, &xyz, &value);
    const double v[3] = {xyz.X, xyz.Y, xyz.Z};
    for (int r = 0; r < 3; ++r)
      p[r] = conversion.toD50[r][0] * v[0] + conversion.toD50[r][1] * v[1] + conversion.toD50[r][2] * v[2];
  }
  convertDeviceRow(conversion, lab, out, count);
}

std::vector<std::uint8_t> srgbProfile() {
  const Profile srgb(cmsCreate_sRGBProfile());
  return saved(srgb.get());
}

std::vector<std::uint8_t> profileOfPngColour(double gamma, const double* chromaticities, bool grey) {
  // sRGB's primaries and D65 white, for a file that gives only its gamma.
  static const double kSrgb[8] = {0.3127, 0.3290, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06};
  const double* c = chromaticities ? chromaticities : kSrgb;
  const cmsCIExyY white = {c[0], c[1], 1.0};
  const cmsCIExyYTRIPLE primaries = {{c[2], c[3], 1.0}, {c[4], c[5], 1.0}, {c[6], c[7], 1.0}};
  // sRGB's curve: a power of 2.4 with a linear part near black.
  static const double kSrgbCurve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  cmsToneCurve* curve =
      gamma > 0 ? cmsBuildGamma(nullptr, 1 / gamma) : cmsBuildParametricToneCurve(nullptr, 4, kSrgbCurve);
  if (!curve) return {};
  cmsToneCurve* curves[3] = {curve, curve, curve};
  const Profile made(grey ? cmsCreateGrayProfile(&white, curve) : cmsCreateRGBProfile(&white, &primaries, curves));
  cmsFreeToneCurve(curve);
  if (!made) return {};
  cmsSetProfileVersion(made.get(), 2.1);  // read by every colour-managed reader, old ones too
  return saved(made.get());
}
