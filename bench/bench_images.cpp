// Photo-like benchmark images. Benchmark thread only.
#include "bench/bench_images.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>

namespace {

// Shading is separable (a row term and a column term), so even 96 MP are made
// in well under a second; grain comes from a small xorshift generator.
BenchImage generate(int width, int height) {
  BenchImage image{width, height, std::vector<unsigned char>(4 * static_cast<std::size_t>(width) * height)};
  std::vector<float> colTerm(width), rowTerm(height);
  for (int x = 0; x < width; ++x) colTerm[x] = 0.5f + 0.5f * std::sin(6.0f * x / width);
  for (int y = 0; y < height; ++y) rowTerm[y] = 0.5f + 0.5f * std::cos(4.0f * y / height);
  std::uint32_t state = 2463534242u;
  for (int y = 0; y < height; ++y) {
    unsigned char* row = image.pixels.data() + 4 * static_cast<std::size_t>(y) * width;
    // For 1 MP the height is 816, so the shadow begins at row 490.
    const bool shadowRows = y > height * 6 / 10;
    for (int x = 0; x < width; ++x) {
      // The seed is fixed and the state advances once per pixel in row order, so each run gets the
      // same grain; visiting pixels in another order would change the image. A zero state would
      // stay zero.
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      float level = 255.0f * (0.15f + 0.7f * colTerm[x] * rowTerm[y]);
      if (shadowRows && x < width / 4) level *= 0.12f;      // deep shadow
      // Set after the shadow, so a glint stays bright even inside it.
      if (((x / 97) + (y / 89)) % 23 == 0) level = 250.0f;  // glints of light
      // The top four bits give 0 to 15, shifted to -8 to 7.
      const int grain = static_cast<int>(state >> 28) - 8;
      for (int ch = 0; ch < 3; ++ch) {
        const float tint = ch == 0 ? 0.9f : ch == 1 ? 1.0f : 1.08f;
        // Clamping comes before the cast: a glint in channel 2 reaches 250 * 1.08 = 270, which an
        // unsigned char cannot hold.
        row[4 * x + ch] = static_cast<unsigned char>(std::clamp(level * tint + grain, 0.0f, 255.0f));
      }
      row[4 * x + 3] = 0;
    }
  }
  return image;
}

BenchImage generateScan(int width, int height) {
  BenchImage image{width, height, std::vector<unsigned char>(4 * static_cast<std::size_t>(width) * height)};
  std::uint32_t state = 88172645u;
  for (int y = 0; y < height; ++y) {
    unsigned char* row = image.pixels.data() + 4 * static_cast<std::size_t>(y) * width;
    // Rows 0 to 13 carry text, 14 to 41 stay blank, and 42 starts the next line.
    const bool textLine = (y / 14) % 3 == 0;
    for (int x = 0; x < width; ++x) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      const bool ink = textLine && ((x / 5) % 4 == 0 || (x * 7 + y) % 29 < 4);
      // Ink spans 25 to 40 and paper 238 to 253, so no clamp is needed.
      const int level = (ink ? 25 : 238) + static_cast<int>(state >> 28);
      row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = static_cast<unsigned char>(level);
      row[4 * x + 3] = 0;
    }
  }
  return image;
}

// 3:2 aspect: width = 1.5 * height, width * height = megapixels * 10^6.
template <BenchImage (*Make)(int, int)>
const BenchImage& cachedImage(int megapixels) {
  // Each generator instantiates its own cache, so photo and scan of equal size stay apart. Map
  // nodes never move, so returned references survive later insertions.
  static std::map<int, BenchImage> cache;
  auto it = cache.find(megapixels);
  if (it == cache.end()) {
    const int height = static_cast<int>(std::lround(std::sqrt(megapixels * 1e6 / 1.5)));
    // Dividing by the rounded height keeps the total close: 24 gives 4000 rows of 6000, 1 gives
    // 816 of 1225.
    const int width = static_cast<int>(std::lround(megapixels * 1e6 / height));
    it = cache.emplace(megapixels, Make(width, height)).first;
  }
  return it->second;
}

}  // namespace

const BenchImage& photoImage(int megapixels) { return cachedImage<generate>(megapixels); }

const BenchImage& scanImage(int megapixels) { return cachedImage<generateScan>(megapixels); }

int cpusOfThisProcess() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Pid 0 asks for the calling thread's mask; on failure, one processor is assumed.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set);
}
