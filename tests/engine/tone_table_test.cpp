// The stored table of tone curves: its listed rows, its symmetry and its
// properties, and its distance from the curve rule it samples.
#include "engine/tone_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/engine/tone_table_facts.h"

namespace {

int at(int r, int c) { return BaseToneTable[r * kToneTableSize + c]; }

// floor(255 * y) on the curve of threshold t at input x: the cubic Bezier from
// (0, 0) to (1, 1) with control points (p, 0) and (q, 1), x(u) solved by bisection.
int ruleLevel(double t, double x) {
  // For t from 0 to 1 these keep 1/3 <= p <= q <= 2/3, so x(u) never falls and bisection finds the
  // one crossing. At t = 0.5 they are 1/3 and 2/3, which makes x(u) = u.
  const double p = std::max(1.0 / 3.0, 2.0 * t / 3.0);
  const double q = std::min(2.0 / 3.0, (1.0 + 2.0 * t) / 3.0);
  double lo = 0.0, hi = 1.0;
  // Sixty halvings narrow the interval to about the precision of a double, so the search itself
  // adds no visible error.
  for (int i = 0; i < 60; ++i) {
    const double u = (lo + hi) / 2.0;
    const double xu = 3 * p * u * (1 - u) * (1 - u) + 3 * q * u * u * (1 - u) + u * u * u;
    (xu < x ? lo : hi) = u;
  }
  const double u = (lo + hi) / 2.0;
  return static_cast<int>(std::floor(255.0 * (3 * u * u - 2 * u * u * u)));
}

// The samples sit at the middle of each group of four levels, 4r to 4r + 3. Rows r and 63 - r
// therefore stand for thresholds t and 1 - t, and columns mirror in the same way.
int rule(int r, int c) { return ruleLevel((4 * r + 1.5) / 255.0, (4 * c + 1.5) / 255.0); }

// The facts the product fixes about its table, read from their one statement
// (engine/tone_table_facts.txt, compiled in).
struct ToneTableFacts {
  std::map<int, std::vector<int>> listedRows;
  std::vector<int> exactRows;
  std::set<std::pair<int, int>> columnRises;  // (upper row, column)
};

// Blank lines and # lines are skipped, and unknown keys are ignored without an error. A repeated
// row replaces the earlier one, while column rises accumulate, so the tests check the counts
// before relying on them.
ToneTableFacts parseFacts(const char* text) {
  ToneTableFacts facts;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t colon = line.find(':');
    const std::string key = line.substr(0, colon);
    std::istringstream values(line.substr(colon + 1));
    std::vector<int> numbers;
    for (int v; values >> v;) numbers.push_back(v);
    // The prefix test sends "row 31" here with index 31; "exact rows" does not start with "row "
    // and falls through to its own case.
    if (key.rfind("row ", 0) == 0) facts.listedRows[std::stoi(key.substr(4))] = numbers;
    if (key == "exact rows") facts.exactRows = numbers;
    if (key == "column rise" && numbers.size() == 2) facts.columnRises.insert({numbers[0], numbers[1]});
  }
  return facts;
}

// The text is parsed on the first call only, and the returned reference stays valid for the rest
// of the run.
const ToneTableFacts& facts() {
  static const ToneTableFacts parsed = parseFacts(kToneTableFactsText);
  return parsed;
}

TEST(BaseToneTable, HoldsTheListedRows) {
  ASSERT_EQ(facts().listedRows.size(), 3u) << "rows 0, 31 and 63 are listed";
  for (const auto& [r, row] : facts().listedRows) {
    ASSERT_EQ(row.size(), 64u) << "row " << r;
    for (int c = 0; c < 64; ++c) EXPECT_EQ(at(r, c), row[c]) << "row " << r << ", column " << c;
  }
}

TEST(BaseToneTable, IsPointSymmetric) {
  // The sum is 254 rather than 255 because both mirrored values are floored: 93.3 and 161.7 add up
  // to 255, but 93 and 161 to 254.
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
    // The curve reaches one half at u = 0.5, where x = (3 + 2t) / 8. Putting in the sample
    // positions of rule() gives column 23.625 + r / 4; for row 31 that is 31.375, so column 31 is
    // still dark and 32 is not.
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
  // The set merges duplicates, so this also catches a rise listed twice.
  ASSERT_EQ(facts().columnRises.size(), 2u);
  for (int r = 0; r + 1 < 64; ++r) {
    for (int c = 0; c < 64; ++c) {
      const bool knownRise = facts().columnRises.count({r, c}) != 0;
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
  // An empty list would let the exact comparison below pass without checking a single row.
  ASSERT_FALSE(facts().exactRows.empty());
  for (int r : facts().exactRows)
    for (int c = 0; c < 64; ++c) EXPECT_EQ(at(r, c), rule(r, c)) << "row " << r << " is the rule exactly";
}

}  // namespace
