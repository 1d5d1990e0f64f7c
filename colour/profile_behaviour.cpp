// Probing a profile (see profile_behaviour.h). The probes go to L*a*b* in
// doubles, so that a curve that gives infinity or NaN is seen as such.
#include "colour/profile_behaviour.h"

#include <lcms2.h>

#include <cmath>
#include <memory>
#include <vector>

#include "colour/colour_space.h"

namespace {

struct TransformCloser {
  void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using Transform = std::unique_ptr<void, TransformCloser>;

constexpr int kSteps = 18;               // grey levels 0, 15, ... 255; inks likewise
constexpr double kLightnessSlack = 0.5;  // a step may stand still or fall back this little
constexpr double kLeastSpan = 20;        // black to white, or paper to full ink, at least this far in L*
constexpr int kRoundTripSlack = 8;       // levels a probe may come back off by

std::uint8_t level(int step) { return static_cast<std::uint8_t>(step * 255 / (kSteps - 1)); }

bool finite(const cmsCIELab& lab) { return std::isfinite(lab.L) && std::isfinite(lab.a) && std::isfinite(lab.b); }

// Lightness along the probes must move one way (up for light, down for ink).
std::string stepwise(const std::vector<cmsCIELab>& lab, bool rising, const char* what) {
  for (const cmsCIELab& value : lab)
    if (!finite(value)) return std::string("gives no finite colour for ") + what;
  for (std::size_t i = 1; i < lab.size(); ++i) {
    const double step = rising ? lab[i].L - lab[i - 1].L : lab[i - 1].L - lab[i].L;
    if (step < -kLightnessSlack) return std::string("turns back in lightness along ") + what;
  }
  const double span = rising ? lab.back().L - lab.front().L : lab.front().L - lab.back().L;
  if (!(span >= kLeastSpan)) return std::string("gives no range of lightness along ") + what;
  return "";
}

Transform toLab(cmsContext context, cmsHPROFILE profile, cmsUInt32Number format, cmsHPROFILE lab) {
  return Transform(cmsCreateTransformTHR(context, profile, format, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC,
                                         cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE));
}

// Grey from black to white (as RGB or as grey samples), there and back.
std::string probeLight(cmsContext context, cmsHPROFILE profile, cmsHPROFILE lab, bool grey) {
  const cmsUInt32Number format = grey ? TYPE_GRAY_8 : TYPE_RGB_8;
  const Transform there = toLab(context, profile, format, lab);
  const Transform back(cmsCreateTransformTHR(context, lab, TYPE_Lab_DBL, profile, format, INTENT_RELATIVE_COLORIMETRIC,
                                             cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE));
  if (!there || !back) return "cannot convert to and from L*a*b*";
  const int samples = grey ? 1 : 3;
  std::vector<std::uint8_t> probes(kSteps * samples), returned(kSteps * samples);
  for (int step = 0; step < kSteps; ++step)
    for (int s = 0; s < samples; ++s) probes[step * samples + s] = level(step);
  std::vector<cmsCIELab> values(kSteps);
  cmsDoTransform(there.get(), probes.data(), values.data(), kSteps);
  const std::string why = stepwise(values, true, "grey from black to white");
  if (!why.empty()) return why;
  cmsDoTransform(back.get(), values.data(), returned.data(), kSteps);
  for (std::size_t i = 0; i < probes.size(); ++i)
    if (std::abs(int{probes[i]} - int{returned[i]}) > kRoundTripSlack) return "does not take grey back where it was";
  return "";
}

// Each ink alone from none to full, and all four together.
std::string probeInks(cmsContext context, cmsHPROFILE profile, cmsHPROFILE lab) {
  const Transform there = toLab(context, profile, TYPE_CMYK_8, lab);
  if (!there) return "cannot convert its inks to L*a*b*";
  static const char* const kInks[] = {"cyan", "magenta", "yellow", "black", "all four inks"};
  for (int ink = 0; ink < 5; ++ink) {
    std::vector<std::uint8_t> probes(kSteps * 4, 0);
    for (int step = 0; step < kSteps; ++step)
      for (int c = 0; c < 4; ++c)
        if (ink == 4 || ink == c) probes[step * 4 + c] = level(step);
    std::vector<cmsCIELab> values(kSteps);
    cmsDoTransform(there.get(), probes.data(), values.data(), kSteps);
    // A single coloured ink darkens less than black; only its direction counts.
    const std::string why = stepwise(values, false, kInks[ink]);
    if (!why.empty() && (ink == 3 || ink == 4 || why.find("range") == std::string::npos)) return why;
  }
  return "";
}

}  // namespace

std::string profileMisbehaviour(_cmsContext_struct* context, void* profile) {
  const cmsColorSpaceSignature space = cmsGetColorSpace(profile);
  if (space != cmsSigRgbData && space != cmsSigGrayData && space != cmsSigCmykData) return "";
  struct ProfileCloser {
    void operator()(void* p) const { cmsCloseProfile(p); }
  };
  const std::unique_ptr<void, ProfileCloser> lab(cmsCreateLab4ProfileTHR(context, nullptr));
  if (!lab) return "";  // no memory: the conversion itself will say so
  if (space == cmsSigCmykData) return probeInks(context, profile, lab.get());
  return probeLight(context, profile, lab.get(), space == cmsSigGrayData);
}

std::string profileBytesMisbehaviour(const std::uint8_t* profile, std::size_t size) {
  if (size == 0 || size > 0xFFFFFFFFu) return "";
  ColourErrorText error;
  const std::unique_ptr<_cmsContext_struct, colour_detail::ContextDeleter> context(openColourContext(&error));
  if (!context) return "";
  struct ProfileCloser {
    void operator()(void* p) const { cmsCloseProfile(p); }
  };
  const std::unique_ptr<void, ProfileCloser> opened(
      cmsOpenProfileFromMemTHR(context.get(), profile, static_cast<cmsUInt32Number>(size)));
  if (!opened) return "";
  return profileMisbehaviour(context.get(), opened.get());
}
