// Generated test images. Test thread only.
#include "tests/engine/test_images.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

// A small deterministic generator, so every run of the tests sees the same images.
struct Xorshift {
  // Must not be zero: shifts and xors of zero give zero, and the sequence would never leave it.
  std::uint32_t state;
  std::uint32_t next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  // Gives 0..n-1 and needs n > 0. The remainder is taken unsigned, so it cannot be negative.
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
};

// The clamp comes first because converting a double outside the byte's range is undefined. The
// fraction is dropped.
unsigned char clampByte(double v) { return static_cast<unsigned char>(std::clamp(v, 0.0, 255.0)); }

void pixel(int x, int y, int width, int height, Scene scene, Xorshift& rng, unsigned char* out) {
  // Runs from 0 at the left edge to 1 at the right; a single column takes 0 instead of dividing by
  // zero.
  const double u = width > 1 ? double(x) / (width - 1) : 0.0;
  const double v = height > 1 ? double(y) / (height - 1) : 0.0;
  switch (scene) {
    case Scene::PlainPage:
      for (int ch = 0; ch < 3; ++ch) out[ch] = static_cast<unsigned char>(236 + rng.below(8));
      return;
    case Scene::TwoLevel: {
      // Upright strokes 3 pixels wide repeat every 21 columns in alternate bands of 12 rows. Level
      // strokes 3 rows high repeat every 33 rows, drawn for 80 columns and interrupted for 40.
      const bool ink = ((x / 3) % 7 == 0 && (y / 12) % 2 == 0) || ((y / 3) % 11 == 0 && (x / 40) % 3 != 2);
      for (int ch = 0; ch < 3; ++ch) out[ch] = static_cast<unsigned char>((ink ? 20 : 225) + rng.below(10));
      return;
    }
    case Scene::Ramp:
      for (int ch = 0; ch < 3; ++ch) out[ch] = clampByte(255.0 * (u + v) / 2.0 + ch);
      return;
    case Scene::Noise:
      for (int ch = 0; ch < 3; ++ch) out[ch] = static_cast<unsigned char>(rng.below(256));
      return;
    case Scene::Photo:
    case Scene::Dim: {
      const double sky = 0.5 + 0.5 * std::sin(3.1 * u + 1.7 * v);
      const double blob = std::exp(-30.0 * ((u - 0.3) * (u - 0.3) + (v - 0.6) * (v - 0.6)));
      const double shadow = (u > 0.7 && v > 0.5) ? 0.15 : 1.0;
      for (int ch = 0; ch < 3; ++ch) {
        // The factors can add up to 1.25 in the first channel, so bright spots run past 255 and
        // are cut off by clampByte.
        double level = 255.0 * shadow * (0.25 + 0.55 * sky + 0.45 * blob * (ch == 0 ? 1.0 : 0.6));
        level += rng.below(17) - 8;
        // Clamped before the squeeze, so 0 maps to 40 and 255 to 200 and no grain escapes that
        // range.
        if (scene == Scene::Dim) level = 40.0 + std::clamp(level, 0.0, 255.0) * 160.0 / 255.0;
        out[ch] = clampByte(level);
      }
      return;
    }
  }
}

}  // namespace

// 37 is odd, so 256 consecutive pixels get 256 different markers before the pattern repeats. Pixel
// 0 has 0xA5, pixel 1 has 0x80.
unsigned char markerByte(std::size_t i) { return static_cast<unsigned char>(0xA5 ^ (i * 37)); }

std::vector<unsigned char> makeImage(int width, int height, Scene scene, std::uint32_t seed) {
  std::vector<unsigned char> image(4 * static_cast<std::size_t>(width) * height);
  // One generator runs through the whole image in row order, so a pixel's grain depends on the
  // seed and on all draws before it.
  Xorshift rng{seed * 2654435761u + 12345u};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * width + x;
      pixel(x, y, width, height, scene, rng, &image[4 * i]);
      image[4 * i + 3] = markerByte(i);
    }
  }
  return image;
}

const char* sceneName(Scene scene) {
  switch (scene) {
    case Scene::PlainPage: return "PlainPage";
    case Scene::TwoLevel: return "TwoLevel";
    case Scene::Ramp: return "Ramp";
    case Scene::Noise: return "Noise";
    case Scene::Photo: return "Photo";
    case Scene::Dim: return "Dim";
  }
  // Reached only by a value outside the enumeration.
  return "?";
}
