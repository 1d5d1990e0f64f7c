// The grey plane and the final mapping, including their independence from the
// number of threads.
#include "engine/pixel_passes.h"

#include <gtest/gtest.h>
#include <omp.h>  // the processor count, as the driver uses it

#include <vector>

#include "tests/engine/test_images.h"

namespace {

struct LumaCase {
  unsigned char b0, b1, b2, luma;
  const char* why;
};

TEST(BuildLuma, TruncatesTheMeanOfTheColourBytes) {
  const LumaCase cases[] = {
      {10, 20, 31, 20, "61 / 3 truncates to 20, not rounds to 20.33"},
      {0, 0, 2, 0, "2 / 3 truncates to 0"},
      {255, 255, 254, 254, "764 / 3 truncates to 254"},
      {255, 255, 255, 255, "the largest sum still fits a byte"},
      {0, 0, 0, 0, "black"},
      {200, 100, 2, 100, "byte order plays no part"},
  };
  for (const LumaCase& c : cases) {
    unsigned char px[4] = {c.b0, c.b1, c.b2, 0x77};
    unsigned char luma = 1;
    buildLuma(px, &luma, 1, 1, nullptr);
    EXPECT_EQ(luma, c.luma) << c.why;
    EXPECT_EQ(px[3], 0x77) << "byte 3 is never written";
  }
}

TEST(BuildLuma, GreyPixelsKeepTheirLevel) {
  std::vector<unsigned char> work(4 * 256), luma(256);
  for (int v = 0; v < 256; ++v) work[4 * v] = work[4 * v + 1] = work[4 * v + 2] = static_cast<unsigned char>(v);
  buildLuma(work.data(), luma.data(), 16, 16, nullptr);
  for (int v = 0; v < 256; ++v) EXPECT_EQ(luma[v], v);
}

// A surface whose every entry names its row and column, so a wrong row or a
// byte looked up from an already mapped neighbour shows.
std::vector<unsigned char> signedSurface() {
  std::vector<unsigned char> surface(65536);
  for (int t = 0; t < 256; ++t)
    for (int v = 0; v < 256; ++v) surface[t * 256 + v] = static_cast<unsigned char>(t * 7 + v * 3 + 1);
  return surface;
}

TEST(ApplyToneSurface, MapsEachByteThroughThePixelsOwnRow) {
  const std::vector<unsigned char> surface = signedSurface();
  // Pixel 0 at threshold 0 uses the first 256 bytes, pixel 1 at 255 the last 256.
  unsigned char work[8] = {10, 20, 30, 0xAA, 40, 40, 40, 0xBB};
  const unsigned char thresholds[2] = {0, 255};
  applyToneSurface(surface.data(), work, thresholds, 2, 1, nullptr);
  EXPECT_EQ(work[0], surface[10]);
  EXPECT_EQ(work[1], surface[20]);
  EXPECT_EQ(work[2], surface[30]);
  EXPECT_EQ(work[3], 0xAA);
  EXPECT_EQ(work[4], surface[255 * 256 + 40]);
  EXPECT_EQ(work[5], work[4]) << "equal bytes give equal results";
  EXPECT_EQ(work[6], work[4]);
  EXPECT_EQ(work[7], 0xBB);
}

TEST(PixelPasses, EmptyImagesTouchNothing) {
  std::vector<unsigned char> work = makeImage(4, 4, Scene::Noise), luma(16, 9);
  const std::vector<unsigned char> before = work;
  const std::vector<unsigned char> surface = signedSurface();
  for (const auto& size : {std::pair{0, 4}, std::pair{4, 0}, std::pair{-1, 4}, std::pair{4, -3}}) {
    buildLuma(work.data(), luma.data(), size.first, size.second, nullptr);
    applyToneSurface(surface.data(), work.data(), luma.data(), size.first, size.second, nullptr);
  }
  EXPECT_EQ(work, before);
  EXPECT_EQ(luma, std::vector<unsigned char>(16, 9));
}

// Run both passes with n threads on an image whose height (1001 = 7 x 11 x 13)
// divides evenly by none of the counts tried.
std::vector<unsigned char> runPasses(int threads, std::vector<unsigned char>* luma) {
  constexpr int kWidth = 333, kHeight = 1001;
  std::vector<unsigned char> work = makeImage(kWidth, kHeight, Scene::Photo);
  luma->assign(static_cast<std::size_t>(kWidth) * kHeight, 0);
  const RowWorkersScope workers(threads);
  buildLuma(work.data(), luma->data(), kWidth, kHeight, workers.group);
  const std::vector<unsigned char> surface = signedSurface();
  applyToneSurface(surface.data(), work.data(), luma->data(), kWidth, kHeight, workers.group);
  return work;
}

TEST(PixelPasses, ResultDoesNotDependOnTheThreadCount) {
  std::vector<unsigned char> lumaOne, luma;
  const std::vector<unsigned char> one = runPasses(1, &lumaOne);
  for (int threads : {2, 3, omp_get_num_procs()}) {
    EXPECT_EQ(runPasses(threads, &luma), one) << threads << " threads";
    EXPECT_EQ(luma, lumaOne) << threads << " threads";
  }
  for (std::size_t i = 0; i < one.size() / 4; ++i) ASSERT_EQ(one[4 * i + 3], markerByte(i));
}

}  // namespace
