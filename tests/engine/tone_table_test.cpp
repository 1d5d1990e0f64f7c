// The stored table of tone curves: its listed rows, its symmetry and its
// properties, and its distance from the curve rule it samples.
#include "tone_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

int at(int r, int c) { return BaseToneTable[r * kToneTableSize + c]; }

// floor(255 * y) on the curve of threshold t at input x: the cubic Bezier from
// (0, 0) to (1, 1) with control points (p, 0) and (q, 1), x(u) solved by bisection.
int ruleLevel(double t, double x) {
  const double p = std::max(1.0 / 3.0, 2.0 * t / 3.0);
  const double q = std::min(2.0 / 3.0, (1.0 + 2.0 * t) / 3.0);
  double lo = 0.0, hi = 1.0;
  for (int i = 0; i < 60; ++i) {
    const double u = (lo + hi) / 2.0;
    const double xu = 3 * p * u * (1 - u) * (1 - u) + 3 * q * u * u * (1 - u) + u * u * u;
    (xu < x ? lo : hi) = u;
  }
  const double u = (lo + hi) / 2.0;
  return static_cast<int>(std::floor(255.0 * (3 * u * u - 2 * u * u * u)));
}

int rule(int r, int c) { return ruleLevel((4 * r + 1.5) / 255.0, (4 * c + 1.5) / 255.0); }

const int kRow0[64] = {0, 0, 1, 2, 3, 6, 8, 11, 15, 19, 24, 30, 35, 42, 49, 56, 64, 72, 80, 89, 97, 105,
                       114, 122, 130, 138, 145, 152, 159, 166, 172, 178, 184, 189, 195, 199, 204, 208, 212,
                       216, 220, 223, 226, 229, 232, 235, 237, 239, 241, 243, 245, 246, 247, 249, 250, 251,
                       252, 252, 253, 254, 254, 254, 254, 254};
const int kRow31[64] = {0, 0, 1, 2, 3, 5, 7, 9, 11, 14, 17, 21, 24, 28, 33, 37, 42, 46, 51, 56, 62, 67,
                        72, 78, 83, 89, 95, 101, 107, 113, 119, 125, 131, 137, 143, 149, 155, 160, 166, 172,
                        178, 183, 188, 194, 199, 204, 209, 213, 218, 222, 226, 230, 233, 237, 240, 243, 245,
                        247, 249, 251, 252, 253, 254, 254};
const int kRow63[64] = {0, 0, 0, 0, 0, 1, 2, 2, 3, 4, 5, 7, 8, 9, 11, 13, 15, 17, 19, 22, 25, 28,
                        31, 34, 38, 42, 46, 50, 55, 59, 65, 70, 76, 82, 88, 95, 102, 109, 116, 124, 132,
                        140, 149, 157, 165, 174, 182, 190, 198, 205, 212, 219, 224, 230, 235, 239, 243,
                        246, 248, 251, 252, 253, 254, 254};

TEST(BaseToneTable, HoldsTheListedRows) {
  for (int c = 0; c < 64; ++c) {
    EXPECT_EQ(at(0, c), kRow0[c]) << "row 0, column " << c;
    EXPECT_EQ(at(31, c), kRow31[c]) << "row 31, column " << c;
    EXPECT_EQ(at(63, c), kRow63[c]) << "row 63, column " << c;
  }
}

TEST(BaseToneTable, IsPointSymmetric) {
  for (int r = 0; r < 64; ++r)
    for (int c = 0; c < 64; ++c) ASSERT_EQ(at(63 - r, 63 - c), 254 - at(r, c)) << r << "," << c;
}

TEST(BaseToneTable, RowsRiseFromZeroTo254) {
  for (int r = 0; r < 64; ++r) {
    EXPECT_EQ(at(r, 0), 0);
    EXPECT_EQ(at(r, 1), 0);
    EXPECT_EQ(at(r, 62), 254);
    EXPECT_EQ(at(r, 63), 254);
    for (int c = 1; c < 64; ++c) ASSERT_LE(at(r, c - 1), at(r, c)) << "row " << r << " falls at " << c;
  }
}

TEST(BaseToneTable, MiddleOutputFollowsTheThreshold) {
  for (int r = 0; r < 64; ++r) {
    const int lastDark = static_cast<int>(std::floor(23.625 + r / 4.0));
    EXPECT_LE(at(r, lastDark), 127) << "row " << r;
    EXPECT_GT(at(r, lastDark + 1), 127) << "row " << r;
  }
}

TEST(BaseToneTable, StepsAreSteepestAtTheEnds) {
  auto largestStep = [](int r) {
    int step = 0;
    for (int c = 1; c < 64; ++c) step = std::max(step, at(r, c) - at(r, c - 1));
    return step;
  };
  for (int r : {30, 31, 32, 33}) EXPECT_EQ(largestStep(r), 6) << "row " << r;
  for (int r : {0, 1, 2, 61, 62, 63}) EXPECT_EQ(largestStep(r), 9) << "row " << r;
}

TEST(BaseToneTable, ColumnsFallExceptTheTwoKnownRises) {
  for (int r = 0; r + 1 < 64; ++r) {
    for (int c = 0; c < 64; ++c) {
      const bool knownRise = (r == 24 && c == 7) || (r == 38 && c == 56);
      if (knownRise) {
        EXPECT_EQ(at(r + 1, c), at(r, c) + 1) << r << "," << c;
      } else {
        ASSERT_LE(at(r + 1, c), at(r, c)) << "column " << c << " rises from row " << r;
      }
    }
  }
}

TEST(BaseToneTable, SamplesTheCurveRule) {
  for (int r = 0; r < 64; ++r)
    for (int c = 0; c < 64; ++c) ASSERT_NEAR(at(r, c), rule(r, c), 1) << r << "," << c;
  for (int r : {0, 3, 7, 10, 18, 45, 53, 56, 60, 63})
    for (int c = 0; c < 64; ++c) EXPECT_EQ(at(r, c), rule(r, c)) << "row " << r << " is the rule exactly";
}

}  // namespace
