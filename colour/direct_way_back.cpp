// The direct way back from L*a*b* (see direct_way_back.h).
//
// The linear value is computed as the library does (float inputs, XYZ scaled
// by 1 + 32767/32768 and back, float results), but the order of operations
// differs, so it may differ from the library's by a few float steps: kNear
// leaves every value within far more than that of a step to the library.
// The library evaluates its reversed curve on float input and quantises the
// result to 16 bits and then to a byte; steps[] is found on exactly that.
#include "colour/direct_way_back.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

struct CurveFreer {
  void operator()(cmsToneCurve* curve) const { cmsFreeToneCurve(curve); }
};
using Curve = std::unique_ptr<cmsToneCurve, CurveFreer>;

constexpr double kXyzScale = 1.0 + 32767.0 / 32768.0;  // the library's largest encodable XYZ
constexpr double kNear = 1e-5;                         // of a step, in linear value: to the library

// The byte the library gives a linear value: its curve, then its float to
// 16 bits (rounded), then 16 to 8 bits (rounded, as its formatters do).
int byteOf(const cmsToneCurve* reversed, float linear) {
  const double curved = static_cast<double>(cmsEvalToneCurveFloat(reversed, linear)) * 65535.0 + 0.5;
  const auto word = static_cast<std::uint32_t>(std::clamp(std::floor(curved), 0.0, 65535.0));
  return static_cast<int>((word * 65281u + 8388608u) >> 24);
}

// The steps of one channel, or false when its bytes do not rise from 0 at 0 to 255 at 1.
bool findSteps(const cmsToneCurve* reversed, float* steps) {
  if (byteOf(reversed, 0.0f) != 0 || byteOf(reversed, 1.0f) != 255) return false;
  for (int b = 1; b < 256; ++b) {
    float low = 0.0f;   // byte below b
    float high = 1.0f;  // byte at least b
    while (std::nextafter(low, 1.0f) < high) {
      const float middle = low + (high - low) / 2;
      if (middle <= low || middle >= high) break;
      (byteOf(reversed, middle) >= b ? high : low) = middle;
    }
    steps[b] = high;
  }
  steps[0] = 0.0f;
  steps[256] = std::numeric_limits<float>::infinity();
  // Rising between the steps, too: each byte where its steps put it, on a fine grid.
  int byte = 0;
  for (int i = 0; i <= 65536; ++i) {
    const float linear = static_cast<float>(i) / 65536.0f;
    while (byte < 255 && steps[byte + 1] <= linear) ++byte;
    if (byteOf(reversed, linear) != byte) return false;
  }
  return true;
}

bool readColorants(cmsHPROFILE profile, double toLinear[3][3]) {
  const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
  double m[3][3];  // a colorant a column
  for (int c = 0; c < 3; ++c) {
    const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tags[c]));
    if (!xyz) return false;
    m[0][c] = xyz->X;
    m[1][c] = xyz->Y;
    m[2][c] = xyz->Z;
  }
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  if (!(std::fabs(det) > 1e-9)) return false;
  for (int i = 0; i < 3; ++i)  // the transposed cofactors over the determinant
    for (int j = 0; j < 3; ++j) {
      const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
      toLinear[i][j] = (m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0]) / det;
    }
  return true;
}

// Below 0 and above 1 the curves continue as the library's parametric and
// tabulated curves do, flat at their ends: seen at values from 1e-6 to 1e6 outside.
bool clipsOutside(const cmsToneCurve* reversed) {
  for (double far = 1e-6; far <= 1e6; far *= 1.5)
    if (byteOf(reversed, static_cast<float>(-far)) != 0 || byteOf(reversed, static_cast<float>(1 + far)) != 255)
      return false;
  return true;
}

void fillFirstBytes(const float* steps, std::uint8_t* firstByte) {
  int byte = 0;
  for (int i = 0; i <= kDirectBins; ++i) {
    const float least = static_cast<float>(i) / kDirectBins;
    while (byte < 255 && steps[byte + 1] <= least) ++byte;
    firstByte[i] = static_cast<std::uint8_t>(byte);
  }
}

bool readSteps(cmsHPROFILE profile, DirectWayBack& direct) {
  const cmsTagSignature tags[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
  for (int c = 0; c < 3; ++c) {
    const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(profile, tags[c]));
    if (!curve) return false;
    const Curve reversed(cmsReverseToneCurve(curve));  // as the library reverses it for its way back
    if (!reversed || !findSteps(reversed.get(), direct.steps[c])) return false;
    fillFirstBytes(direct.steps[c], direct.firstByte[c]);
    direct.clipsOutside = (c == 0 || direct.clipsOutside) && clipsOutside(reversed.get());
  }
  return true;
}

// The CIE's inverse of f for L*a*b*, as the library writes it.
double finv(double t) { return t <= 24.0 / 116.0 ? (108.0 / 841.0) * (t - 16.0 / 116.0) : t * t * t; }

// The linear RGB of one 16-bit L*a*b*, as the library's float stages compute
// it (multiplications by reciprocals where it divides: within kNear all the same).
void linearOf(const DirectWayBack& direct, const std::uint16_t* lab, float* linear) {
  constexpr double kUnit = 1.0 / 65535.0, kToF = 1.0 / 116.0, kFromScale = 1.0 / kXyzScale;
  const double in[3] = {static_cast<float>(lab[0] * kUnit), static_cast<float>(lab[1] * kUnit),
                        static_cast<float>(lab[2] * kUnit)};
  const double fy = (in[0] * 100.0 + 16.0) * kToF;
  const double fx = fy + 0.002 * (in[1] * 255.0 - 128.0);
  const double fz = fy - 0.005 * (in[2] * 255.0 - 128.0);
  const double xyz[3] = {static_cast<float>(finv(fx) * (cmsD50X * kFromScale)),
                         static_cast<float>(finv(fy) * (cmsD50Y * kFromScale)),
                         static_cast<float>(finv(fz) * (cmsD50Z * kFromScale))};
  for (int c = 0; c < 3; ++c)
    linear[c] = static_cast<float>(
        kXyzScale * (direct.toLinear[c][0] * xyz[0] + direct.toLinear[c][1] * xyz[1] + direct.toLinear[c][2] * xyz[2]));
}

// The byte of `linear` in channel `c`, or -1 when the library must say. The
// bin gives the byte at its start; a bin holds more than one step only where
// a curve is steep, near black.
int byteAmong(const DirectWayBack& direct, int c, float linear) {
  const bool inside = linear >= 0.0f && linear <= 1.0f;
  if (!inside && !direct.clipsOutside) return -1;
  const float* steps = direct.steps[c];
  const float clamped = std::clamp(linear, 0.0f, 1.0f);
  int byte = direct.firstByte[c][static_cast<int>(clamped * kDirectBins)];
  byte += steps[byte + 1] <= clamped;  // without a branch: a bin's value is as often either side of its step
  while (steps[byte + 1] <= clamped) ++byte;
  if (byte > 0 && linear - steps[byte] < kNear) return -1;
  if (steps[byte + 1] - linear < kNear) return -1;
  return byte;
}

// A block of pixels: direct where it can be, the rest gathered for one call of the library.
constexpr std::size_t kBlock = 1024;

void blockToBytes(const DirectWayBack& direct, void* fromLab, const std::uint16_t* lab, std::uint8_t* rgb,
                  std::size_t count) {
  std::uint16_t leftLab[kBlock * 3];
  std::uint8_t leftRgb[kBlock * 3];
  std::uint32_t left[kBlock];
  std::size_t lefts = 0;
  float linears[kBlock * 3];  // first all the arithmetic, a loop without a branch out
  for (std::size_t i = 0; i < count; ++i) linearOf(direct, lab + i * 3, linears + i * 3);
  for (std::size_t i = 0; i < count; ++i) {
    const float* linear = linears + i * 3;
    bool decided = true;
    for (int c = 0; c < 3 && decided; ++c) {
      const int byte = byteAmong(direct, c, linear[c]);
      decided = byte >= 0;
      rgb[i * 3 + c] = static_cast<std::uint8_t>(byte);
    }
    if (decided) continue;
    std::copy(lab + i * 3, lab + i * 3 + 3, leftLab + lefts * 3);
    left[lefts++] = static_cast<std::uint32_t>(i);
  }
  if (lefts == 0) return;
  cmsDoTransform(fromLab, leftLab, leftRgb, static_cast<cmsUInt32Number>(lefts));
  for (std::size_t k = 0; k < lefts; ++k) std::copy(leftRgb + k * 3, leftRgb + k * 3 + 3, rgb + left[k] * 3);
}

// A grid of L*a*b* over the whole encoding: 9 x 17 x 17 colours, most far outside any gamut.
bool agreesOnGrid(const DirectWayBack& direct, void* fromLab) {
  std::uint16_t lab[9 * 17 * 17 * 3];
  std::size_t n = 0;
  for (int l = 0; l < 9; ++l)
    for (int a = 0; a < 17; ++a)
      for (int b = 0; b < 17; ++b) {
        lab[n++] = static_cast<std::uint16_t>(std::min(l * 8192, 65535));
        lab[n++] = static_cast<std::uint16_t>(std::min(a * 4096, 65535));
        lab[n++] = static_cast<std::uint16_t>(std::min(b * 4096, 65535));
      }
  std::uint8_t ours[sizeof lab / sizeof lab[0]];
  std::uint8_t theirs[sizeof lab / sizeof lab[0]];
  labToBytes(direct, fromLab, lab, ours, n / 3);
  cmsDoTransform(fromLab, lab, theirs, static_cast<cmsUInt32Number>(n / 3));
  return std::equal(ours, ours + n, theirs);
}

}  // namespace

std::unique_ptr<DirectWayBack> makeDirectWayBack(void* profile, void* fromLab) {
  if (!cmsIsMatrixShaper(profile) || cmsIsCLUT(profile, INTENT_RELATIVE_COLORIMETRIC, LCMS_USED_AS_OUTPUT))
    return nullptr;
  auto direct = std::make_unique<DirectWayBack>();
  if (!readColorants(profile, direct->toLinear) || !readSteps(profile, *direct)) return nullptr;
  if (!agreesOnGrid(*direct, fromLab)) return nullptr;
  return direct;
}

void labToBytes(const DirectWayBack& direct, void* fromLab, const std::uint16_t* lab, std::uint8_t* rgb,
                std::size_t count) {
  for (std::size_t done = 0; done < count; done += kBlock)
    blockToBytes(direct, fromLab, lab + done * 3, rgb + done * 3, std::min(kBlock, count - done));
}
