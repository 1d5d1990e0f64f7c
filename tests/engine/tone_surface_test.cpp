// The levels stretch and the tone surface made from the table.
#include "engine/tone_surface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/tone_table.h"

namespace {

// The result is a 256-entry lookup indexed by input level, sized beforehand because the builder
// receives only a bare pointer.
std::vector<unsigned char> levelsMap(int black, int white) {
  std::vector<unsigned char> map(256);
  buildLevelsMap(black, white, map.data());
  return map;
}

TEST(LevelsMap, WorkedExample) {
  // The expected values follow (level - 25) * 255 / 205 cut to an integer: level 100 gives 93.29,
  // so 93, and level 229 gives 253.76, so 253, where rounding would give 254.
  const std::vector<unsigned char> map = levelsMap(25, 230);
  for (int i = 0; i <= 25; ++i) EXPECT_EQ(map[i], 0) << i;
  EXPECT_EQ(map[100], 93);
  EXPECT_EQ(map[229], 253) << "truncated, and below 255 under the white point";
  for (int i = 230; i < 256; ++i) EXPECT_EQ(map[i], 255) << i;
}

TEST(LevelsMap, EveryPairOfPointsTheLevelsCanGive) {
  std::vector<int> blacks = {0}, whites = {255};
  for (int b = 3; b <= 25; ++b) blacks.push_back(b);
  for (int w = 230; w <= 252; ++w) whites.push_back(w);
  for (int b : blacks) {
    for (int w : whites) {
      const std::vector<unsigned char> map = levelsMap(b, w);
      EXPECT_EQ(map[b], 0);
      // One level under the white point falls short of 255 by 255 / (w - b), which is at least 1
      // because the span is at most 255.
      EXPECT_LT(map[w - 1], 255);
      EXPECT_EQ(map[w], 255);
      EXPECT_TRUE(std::is_sorted(map.begin(), map.end())) << b << ".." << w;
    }
  }
  EXPECT_EQ(levelsMap(0, 255), [] {
    std::vector<unsigned char> identity(256);
    for (int i = 0; i < 256; ++i) identity[i] = static_cast<unsigned char>(i);
    return identity;
  }()) << "the full range maps every level to itself";
}

// Each threshold has a row of 256 input levels, so threshold t at level v is byte t * 256 + v.
std::vector<unsigned char> surfaceOf(const unsigned char* table) {
  std::vector<unsigned char> surface(kToneSurfaceBytes);
  buildToneSurface(table, surface.data());
  return surface;
}

// Table entry (2, 3) is byte 131 of the table and must reappear at threshold 8, level 12, byte
// 2060 of the surface.
TEST(ToneSurface, PlacesTableEntriesEveryFourthLevel) {
  const std::vector<unsigned char> surface = surfaceOf(BaseToneTable);
  for (int r = 0; r < 64; ++r)
    for (int c = 0; c < 64; ++c) ASSERT_EQ(surface[4 * r * 256 + 4 * c], BaseToneTable[r * 64 + c]);
  EXPECT_LE(*std::max_element(surface.begin(), surface.end()), 254);
}

// Table index 63 lands on level 252. Levels 253 to 255 have no next entry to blend towards, so
// they repeat it.
TEST(ToneSurface, HoldsTheLastRowAndColumnBeyondTheTable) {
  const std::vector<unsigned char> surface = surfaceOf(BaseToneTable);
  for (int t = 252; t < 256; ++t)
    for (int v = 0; v < 256; ++v) ASSERT_EQ(surface[t * 256 + v], surface[252 * 256 + v]);
  for (int t = 0; t < 256; ++t)
    for (int v = 252; v < 256; ++v) ASSERT_EQ(surface[t * 256 + v], surface[t * 256 + 252]);
}

TEST(ToneSurface, BlendsInQuartersBetweenTableEntries) {
  // Row 63 has no row below, so r stops at 62.
  const std::vector<unsigned char> surface = surfaceOf(BaseToneTable);
  // Threshold 4r + 2, level 4c: halfway down between rows r and r + 1, truncated.
  for (int r = 0; r < 63; ++r) {
    for (int c = 0; c < 64; ++c) {
      const int expected = (BaseToneTable[r * 64 + c] + BaseToneTable[(r + 1) * 64 + c]) / 2;
      ASSERT_EQ(surface[(4 * r + 2) * 256 + 4 * c], expected) << r << "," << c;
    }
  }
}

TEST(ToneSurface, StretchedTableReachesBothEnds) {
  unsigned char table[kToneTableBytes];
  const std::vector<unsigned char> map = levelsMap(10, 240);
  // The stretch works in place, so it gets a copy and the shared table stays unchanged for the
  // other tests.
  std::copy(BaseToneTable, BaseToneTable + kToneTableBytes, table);
  applyLevelsMap(map.data(), table, kToneTableBytes);
  for (int i = 0; i < kToneTableBytes; ++i) {
    if (BaseToneTable[i] == 254) {
      EXPECT_EQ(table[i], 255) << "254 lies past a white point of 240";
    }
    if (BaseToneTable[i] < 10) {
      EXPECT_EQ(table[i], 0) << "entries under the black point";
    }
  }
  const std::vector<unsigned char> surface = surfaceOf(table);
  // Byte 255 is threshold 0 at the brightest level, and byte 255 * 256 is threshold 255 at level
  // 0.
  EXPECT_EQ(surface[255], 255);
  EXPECT_EQ(surface[255 * 256], 0);
}

}  // namespace
