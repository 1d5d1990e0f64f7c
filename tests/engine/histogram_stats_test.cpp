// Black and white points, Otsu's threshold and the spread, on the worked
// examples and against a plain full-histogram count.
#include "engine/histogram_stats.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/engine/literal_model.h"
#include "tests/engine/test_images.h"

namespace {

using Histogram = std::vector<std::uint32_t>;

// Builds 256 counts from (bin, count) pairs; unnamed bins stay 0, and a bin named twice gets the
// sum.
Histogram histogramOf(std::initializer_list<std::pair<int, std::uint32_t>> bins) {
  Histogram h(256, 0);
  for (auto [k, n] : bins) h[k] += n;
  return h;
}

// An image of n grey pixels at `base`, with `count` pixels whose byte `channel`
// is `level` instead.
std::vector<unsigned char> imageWith(int n, unsigned char base, int channel, unsigned char level, int count) {
  // The fill covers all four bytes of each pixel, byte 3 included. The changed pixels are the
  // first `count`, so `count` must not exceed `n`.
  std::vector<unsigned char> work(4 * static_cast<std::size_t>(n), base);
  for (int i = 0; i < count; ++i) work[4 * i + channel] = level;
  return work;
}

// The first four numbers describe the image given to `imageWith`; `black` and `white` are the
// points expected from it.
struct LevelsCase {
  int pixels, channel, level, count;
  int black, white;
  const char* why;
};

TEST(ChannelLevels, WalksFromEachEnd) {
  // The clip is one pixel in 200, rounded down: 1000 / 200 = 5, so six pixels in a bin cross it
  // and five do not, while 150 / 200 = 0 lets a single pixel decide. The base grey of 128 lies
  // outside both searched ranges, so only the changed pixels can move a point.
  const LevelsCase cases[] = {
      {1000, 0, 128, 0, 25, 230, "no searched bin is crossed: 25 and 230"},
      {1000, 0, 0, 6, 0, 230, "6 of 1000 at 0 exceed the clip of 5"},
      {1000, 0, 0, 5, 25, 230, "5 of 1000 only reach the clip: the test is strict"},
      {1000, 1, 1, 6, 0, 230, "a low point of 1 gives 0"},
      {1000, 2, 2, 6, 0, 230, "a low point of 2 gives 0"},
      {1000, 2, 3, 6, 3, 230, "a low point of 3 is kept"},
      {1000, 1, 24, 6, 24, 230, "the last searched low bin"},
      {1000, 0, 252, 6, 25, 252, "a high point of 252 is kept"},
      {1000, 1, 253, 6, 25, 255, "a high point of 253 gives 255"},
      {1000, 2, 254, 6, 25, 255, "a high point of 254 gives 255"},
      {1000, 0, 231, 6, 25, 231, "the last searched high bin"},
      {150, 0, 20, 1, 20, 230, "under 200 pixels the clip is 0: one pixel decides"},
      {150, 2, 240, 1, 25, 240, "the same from the light end"},
  };
  for (const LevelsCase& c : cases) {
    const std::vector<unsigned char> work = imageWith(c.pixels, 128, c.channel, c.level, c.count);
    // Neither -1 is a possible level, so an output left unwritten shows up as a failure.
    int black = -1, white = -1;
    // The pixel count is split into a width of a tenth and a height of 10, such as 100 x 10 or 15
    // x 10. The counts in the table are multiples of 10, so no pixel is lost.
    channelLevels(work.data(), c.pixels / 10, c.pixels / 10 > 0 ? 10 : 1, &black, &white);
    EXPECT_EQ(black, c.black) << c.why;
    EXPECT_EQ(white, c.white) << c.why;
  }
}

TEST(ChannelLevels, TakesTheExtremesOverAllChannels) {
  // Channel 0 stops at 10, channel 2 at 5: the black point is the smaller.
  std::vector<unsigned char> work = imageWith(1000, 128, 0, 10, 6);
  // Six pixels again, one more than the clip of 5. They lie apart from the first six, and each
  // group changes a different channel, so each point is decided by one channel alone.
  for (int i = 100; i < 106; ++i) work[4 * i + 2] = 5;
  for (int i = 200; i < 206; ++i) work[4 * i + 1] = 240;
  int black = 0, white = 0;
  channelLevels(work.data(), 10, 100, &black, &white);
  EXPECT_EQ(black, 5);
  EXPECT_EQ(white, 240);
}

TEST(ChannelLevels, IgnoresByteThree) {
  std::vector<unsigned char> work = imageWith(1000, 128, 0, 128, 0);
  // 500 pixels have 0 here and 500 have 255, far above the clip of 5. Counting this byte as a
  // channel would give 0 and 255 instead of 25 and 230.
  for (int i = 0; i < 1000; ++i) work[4 * i + 3] = (i % 2) ? 0 : 255;
  int black = 0, white = 0;
  channelLevels(work.data(), 10, 100, &black, &white);
  EXPECT_EQ(black, 25);
  EXPECT_EQ(white, 230);
}

TEST(ChannelLevels, MatchesFullHistogramsOnGeneratedImages) {
  // Widths that are not multiples of the engine's skipping block, and scenes
  // from all-in-range to mostly extreme.
  for (Scene scene : {Scene::PlainPage, Scene::TwoLevel, Scene::Ramp, Scene::Noise, Scene::Photo, Scene::Dim}) {
    for (auto [w, h] : {std::pair{1, 1}, std::pair{17, 13}, std::pair{301, 199}, std::pair{640, 480}}) {
      const std::vector<unsigned char> work = makeImage(w, h, scene, 7);
      // The two pairs start with different values, so they cannot agree merely because neither
      // function wrote its outputs.
      int black = -1, white = -1, expectBlack = -2, expectWhite = -2;
      channelLevels(work.data(), w, h, &black, &white);
      literal::channelLevels(work.data(), w, h, &expectBlack, &expectWhite);
      EXPECT_EQ(black, expectBlack) << sceneName(scene) << " " << w << "x" << h;
      EXPECT_EQ(white, expectWhite) << sceneName(scene) << " " << w << "x" << h;
    }
  }
}

// `total` has to equal the sum of the bins, and `expected` is the last bin of the dark class.
struct OtsuCase {
  Histogram histogram;
  int total, expected;
  const char* why;
};

TEST(OtsuThreshold, WorkedExamples) {
  Histogram flat(256, 1);
  // Otsu's method picks the split with the largest product of both class sizes and the squared
  // distance of their means. In the last case, a split after 40 gives 10 * 40 * 105.25², about 4.4
  // million, and one after 41 gives 20 * 30 * 139.5², about 11.7 million, so 41 wins. Splits
  // across empty bins leave both classes unchanged and therefore tie.
  const OtsuCase cases[] = {
      {histogramOf({{10, 500}, {200, 500}}), 1000, 10, "the split right after the dark mode"},
      {histogramOf({{10, 300}, {200, 700}}), 1000, 10, "k = 10..199 tie; the lowest wins"},
      {flat, 256, 127, "one count per bin splits in the middle"},
      {histogramOf({{0, 50}}), 50, 0, "single-valued at 0"},
      {histogramOf({{77, 50}}), 50, 0, "single-valued elsewhere: no split has two classes"},
      {histogramOf({{255, 9}}), 9, 0, "single-valued at 255"},
      {Histogram(256, 0), 0, 0, "empty"},
      {histogramOf({{0, 1}, {255, 1}}), 2, 0, "two values: the dark class is bin 0"},
      {histogramOf({{40, 10}, {41, 10}, {180, 30}}), 50, 41, "the dark class takes both dark bins"},
  };
  for (const OtsuCase& c : cases) EXPECT_EQ(otsuThreshold(c.histogram.data(), c.total), c.expected) << c.why;
}

// The spread is the distance between the bins where a walk from the dark end and one from the
// light end stop.
struct SpreadCase {
  Histogram histogram;
  std::uint32_t total;
  int expected;
  const char* why;
};

TEST(HistogramSpread, WorkedExamples) {
  Histogram flat(256, 1);
  // The tail is a hundredth of the total, rounded down. For the flat histogram 256 / 100 = 2: the
  // low walk has 1 after bin 0 and 2 after bin 1, so it stops at 1, the high walk stops at 254,
  // and the spread is 253. With single counts at 5 and 250 and a tail of 2, the walks pass them
  // and stop at 100 and 150, which gives 50.
  const SpreadCase cases[] = {
      {histogramOf({{90, 400}}), 400, 1, "single-valued: 0 is raised to 1"},
      {histogramOf({{10, 500}, {200, 500}}), 1000, 190, "equal halves"},
      {flat, 256, 253, "tail 2: low 1, high 254"},
      {Histogram(256, 0), 0, 1, "empty: both walks run out"},
      {histogramOf({{255, 3}}), 3, 1, "the low walk stops before bin 255"},
      // tail = 200 / 100 = 2: bin 5 holds exactly 2 and stops the low walk (the
      // test is reaching, not exceeding); the light end stops likewise at 250.
      {histogramOf({{5, 2}, {100, 196}, {250, 2}}), 200, 245, "sums that reach the tail stop"},
      {histogramOf({{5, 1}, {100, 99}, {150, 99}, {250, 1}}), 200, 50, "one short of the tail walks on"},
      {histogramOf({{50, 99}, {71, 1}}), 100, 21, "tail 1: the extremes themselves"},
      {histogramOf({{50, 99}, {70, 1}}), 100, 20, "a tile at exactly 20 counts as flat"},
  };
  for (const SpreadCase& c : cases) EXPECT_EQ(histogramSpread(c.histogram.data(), c.total), c.expected) << c.why;
}

}  // namespace
