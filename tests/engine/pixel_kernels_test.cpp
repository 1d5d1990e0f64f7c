// Every vector path the processor has against the SSE2 kernels, on rows that
// reach each branch of them: widths around their blocks of 16 pixels,
// thresholds that stay put, creep, spread to either side of what one group
// looks up at once, or jump, and colour bytes in and out of the black and
// white walks. The whole engine is held to the models on each path too, by
// its tests run again with the path forced (tests/engine/CMakeLists.txt).
#include "engine/pixel_kernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "engine/vector_path.h"

namespace {

// The paths beyond SSE2 that this processor has; the log says which, so a run
// on a processor without them is seen to have compared nothing.
std::vector<VectorPath> widerPaths() {
  static const bool said =
      std::printf("this processor has the vector paths up to %s\n", vectorPathName(widestVectorPath())) > 0;
  (void)said;
  std::vector<VectorPath> paths;
  for (VectorPath path : {VectorPath::Avx2, VectorPath::Avx512}) {
    if (path <= widestVectorPath()) paths.push_back(path);
  }
  return paths;
}

std::vector<std::size_t> widths() {
  std::vector<std::size_t> w;
  for (std::size_t n = 0; n <= 70; ++n) w.push_back(n);
  for (std::size_t n : {255u, 1000u, 6001u}) w.push_back(n);
  return w;
}

// Random pixels; with `walked` most colour bytes lie in the walks' bins
// (0..24 and 231..255), without it only those of every fifth block of 16
// pixels may, so that blocks are counted whole and skipped.
std::vector<unsigned char> pixelsOf(std::size_t width, std::uint32_t seed, bool walked) {
  std::mt19937 random(seed);
  std::vector<unsigned char> pixels(4 * width);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    unsigned v = random() & 0xFF;
    if (walked && (i / 32) % 3 != 0 && (random() & 3) != 0) v = (v & 1) ? v % 25 : 255 - v % 25;
    if (!walked && (i / 64) % 5 != 0 && i % 4 != 3) v = 25 + v % 206;
    pixels[i] = static_cast<unsigned char>(v);
  }
  return pixels;
}

struct ThresholdPattern {
  const char* why;
  std::function<unsigned char(std::size_t x)> at;
};

const ThresholdPattern kPatterns[] = {
    {"one threshold: one lookup a group", [](std::size_t) { return 97; }},
    {"creeping up, as a blend of neighbouring cells", [](std::size_t x) { return 40 + x / 5 % 200; }},
    {"creeping down: the group's first threshold is its highest", [](std::size_t x) { return 250 - x / 3 % 250; }},
    {"a spread of 7 within each group: the most looked up at once",
     [](std::size_t x) { return 120 + (x % 16 < 7 ? x % 16 : 7); }},
    {"a spread of 8: pixel by pixel", [](std::size_t x) { return 120 + (x % 16 < 8 ? x % 16 : 8); }},
    {"ends equal but a middle pixel far off", [](std::size_t x) { return x % 16 == 9 ? 3 : 200; }},
    {"the first and last rows of the surface", [](std::size_t x) { return (x / 16) % 2 ? 255 : 0; }},
    {"random: every group pixel by pixel", [](std::size_t x) { return (x * 2654435761u) >> 24 & 0xFF; }},
};

std::vector<unsigned char> signedSurface() {
  std::vector<unsigned char> surface(65536);
  for (int t = 0; t < 256; ++t)
    for (int v = 0; v < 256; ++v) surface[t * 256 + v] = static_cast<unsigned char>(t * 7 + v * 3 + 1);
  return surface;
}

TEST(PixelKernels, ToneRowGivesTheSameBytesOnEveryPath) {
  const std::vector<unsigned char> surface = signedSurface();
  const PixelKernels& plain = sse2PixelKernels();
  for (VectorPath path : widerPaths()) {
    const PixelKernels& wide = pixelKernelsFor(path);
    for (const ThresholdPattern& pattern : kPatterns) {
      for (std::size_t width : widths()) {
        std::vector<unsigned char> thresholds(width);
        for (std::size_t x = 0; x < width; ++x) thresholds[x] = pattern.at(x);
        std::vector<unsigned char> expected = pixelsOf(width, static_cast<std::uint32_t>(width), false);
        std::vector<unsigned char> got = expected;
        plain.toneRow(surface.data(), expected.data(), thresholds.data(), width);
        wide.toneRow(surface.data(), got.data(), thresholds.data(), width);
        ASSERT_EQ(got, expected) << vectorPathName(path) << ", " << pattern.why << ", width " << width;
      }
    }
  }
}

TEST(PixelKernels, LumaAndLevelCountsGiveTheSameOnEveryPath) {
  const PixelKernels& plain = sse2PixelKernels();
  for (VectorPath path : widerPaths()) {
    const PixelKernels& wide = pixelKernelsFor(path);
    for (bool walked : {false, true}) {
      for (std::size_t width : widths()) {
        const std::vector<unsigned char> pixels = pixelsOf(width, static_cast<std::uint32_t>(width) + 7, walked);
        std::vector<unsigned char> expected(width + 1, 0x5A), got = expected;
        plain.lumaRow(pixels.data(), expected.data(), width);
        wide.lumaRow(pixels.data(), got.data(), width);
        ASSERT_EQ(got, expected) << vectorPathName(path) << ": grey values, width " << width;

        ChannelCounts plainCounts, wideCounts;
        clearChannelCounts(&plainCounts);
        clearChannelCounts(&wideCounts);
        plain.countChannels(pixels.data(), width, &plainCounts);
        wide.countChannels(pixels.data(), width, &wideCounts);
        WalkedBins plainBins, wideBins;
        keepWalkedBins(plainCounts, &plainBins);
        keepWalkedBins(wideCounts, &wideBins);
        ASSERT_EQ(std::memcmp(&plainBins, &wideBins, sizeof plainBins), 0)
            << vectorPathName(path) << ": walked bins, width " << width << (walked ? ", many walked bytes" : "");
      }
    }
  }
}

// Runs of random lengths, sources and fractions, up to a whole chunk.
TEST(PixelKernels, ResamplerSweepGivesTheSameOnEveryPath) {
  std::mt19937 random(5);
  static ColumnPlan plan;  // 24 KiB: not on the test's stack
  for (int round = 0; round < 200; ++round) {
    const int srcCols = 1 + static_cast<int>(random() % 70);
    const int count = 1 + static_cast<int>(random() % kResamplePiece);
    plan.first = 0;
    plan.count = count;
    plan.runs = 0;
    for (int j = 0; j < count;) {
      const int length = 1 + static_cast<int>(random() % 150);
      plan.runSource[plan.runs] = static_cast<std::int32_t>(random() % srcCols);
      j = j + length < count ? j + length : count;
      plan.runEnd[plan.runs++] = j;
    }
    for (int j = 0; j < count; ++j) plan.fraction[j] = static_cast<std::int32_t>(random() % kResampleOne);
    std::vector<unsigned char> upper(srcCols), lower(srcCols);
    for (int c = 0; c < srcCols; ++c) {
      upper[c] = static_cast<unsigned char>(random());
      lower[c] = static_cast<unsigned char>(random());
    }
    const auto fy = static_cast<std::int32_t>(random() % kResampleOne);
    std::vector<unsigned char> expected(count), got(count);
    sse2PixelKernels().sweepRow(plan, upper.data(), lower.data(), fy, srcCols, expected.data());
    for (VectorPath path : widerPaths()) {
      pixelKernelsFor(path).sweepRow(plan, upper.data(), lower.data(), fy, srcCols, got.data());
      ASSERT_EQ(got, expected) << vectorPathName(path) << ", round " << round;
    }
  }
}

// Why each row: the variable only ever narrows the path, never widens it past
// the processor, and anything it does not name is no request at all.
TEST(VectorPath, TheVariableNarrowsThePathAndNeverWidensIt) {
  struct Case {
    VectorPath widest;
    const char* forced;
    VectorPath chosen;
    const char* why;
  } const cases[] = {
      {VectorPath::Avx512, nullptr, VectorPath::Avx512, "unset: the widest the processor has"},
      {VectorPath::Avx512, "sse2", VectorPath::Sse2, "forced down to SSE2"},
      {VectorPath::Avx512, "avx2", VectorPath::Avx2, "forced down to AVX2"},
      {VectorPath::Avx2, "avx512", VectorPath::Avx2, "a path the processor lacks is never run"},
      {VectorPath::Sse2, "avx2", VectorPath::Sse2, "nor on an SSE2-only processor"},
      {VectorPath::Avx2, "AVX2 ", VectorPath::Avx2, "names are exact: anything else is ignored"},
      {VectorPath::Avx2, "", VectorPath::Avx2, "an empty value is ignored"},
  };
  for (const Case& c : cases) EXPECT_EQ(chooseVectorPath(c.widest, c.forced), c.chosen) << c.why;
}

}  // namespace
