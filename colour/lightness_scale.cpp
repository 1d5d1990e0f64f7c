// The L* <-> grey scale (see lightness_scale.h), from the CIE and sRGB
// definitions. Built once per picture in about a millisecond.
#include "colour/lightness_scale.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kLightnessUnits = 65535.0 / 100.0;  // 16-bit L* units per unit of L*
constexpr double kEpsilon = 216.0 / 24389.0;         // CIE: where the cube root meets the linear part
constexpr double kKappa = 24389.0 / 27.0;

// Relative luminance Y (0..1) of a lightness L* (0..100), and back.
double luminanceOf(double lightness) {
  const double f = (lightness + 16.0) / 116.0;
  return f * f * f > kEpsilon ? f * f * f : lightness / kKappa;
}

double lightnessOfLuminance(double y) { return y > kEpsilon ? 116.0 * std::cbrt(y) - 16.0 : y * kKappa; }

// The sRGB transfer function and its inverse, on 0..1.
double srgbEncoded(double y) { return y <= 0.0031308 ? 12.92 * y : 1.055 * std::pow(y, 1.0 / 2.4) - 0.055; }

double srgbDecoded(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

}  // namespace

LightnessScale makeLightnessScale() {
  LightnessScale scale;
  scale.greyOf.resize(65536);
  for (std::size_t l = 0; l < scale.greyOf.size(); ++l) {
    const double v = srgbEncoded(luminanceOf(static_cast<double>(l) / kLightnessUnits));
    scale.greyOf[l] = static_cast<std::uint8_t>(std::clamp(std::lround(v * 255.0), 0L, 255L));
  }
  scale.lightnessOf.resize(256);
  for (int g = 0; g < 256; ++g)
    scale.lightnessOf[g] =
        static_cast<std::int32_t>(std::lround(lightnessOfLuminance(srgbDecoded(g / 255.0)) * kLightnessUnits));
  return scale;
}
