// Counting the grey plane once must give exactly the global histogram and the
// tile thresholds of counting every tile on its own.
#include "engine/tile_survey.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/engine_memory.h"
#include "engine/threshold_grid.h"
#include "tests/engine/literal_model.h"

namespace {

std::vector<unsigned char> greyPlane(int w, int h) {
  std::vector<unsigned char> luma(static_cast<std::size_t>(w) * h);
  std::uint32_t state = 99;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      state = state * 1664525u + 1013904223u;
      // Flat regions (spread under 20) beside busy ones, so both kinds of tile occur.
      const bool flat = ((x / 150) + (y / 130)) % 3 == 0;
      luma[static_cast<std::size_t>(y) * w + x] =
          static_cast<unsigned char>(flat ? 140 + (state >> 29) : (x * 3 + y) % 256 ^ (state >> 26));
    }
  }
  return luma;
}

// Any number of threads, more than there are row segments or bands included.
void expectSameAsDirect(int w, int h, int threads) {
  const std::vector<unsigned char> luma = greyPlane(w, h);
  std::uint32_t global[256];
  TileSurvey survey;
  const RowWorkersScope workers(threads);
  ASSERT_TRUE(reserveTileSurvey(w, h, workers.group, heapBuffers(), &survey)) << w << "x" << h;
  surveyTiles(luma.data(), w, h, workers.group, global, &survey);

  std::uint32_t direct[256] = {};
  for (unsigned char v : luma) ++direct[v];
  for (int k = 0; k < 256; ++k) ASSERT_EQ(global[k], direct[k]) << w << "x" << h << " bin " << k;

  std::vector<unsigned char> grid(static_cast<std::size_t>(bandCount(w)) * bandCount(h));
  writeSurveyedGrid(survey, 33, grid.data());
  EXPECT_EQ(grid, literal::thresholdGrid(luma, w, h, 33)) << w << "x" << h;
  releaseTileSurvey(&survey);
  EXPECT_EQ(survey.scratch, nullptr);
}

TEST(SurveyTiles, MatchesDirectCountsAroundTheBandEdges) {
  const int sizes[] = {1, 79, 80, 100, 101, 199, 200, 201, 299, 300, 301, 1234};
  for (int w : sizes)
    for (int h : sizes) expectSameAsDirect(w, h, 1 + (w + h) % 5);
}

TEST(SurveyTiles, MatchesDirectCountsOnManyBands) {
  for (int threads : {1, 2, 3, 7, 16, 64}) {
    expectSameAsDirect(2101, 1750, threads);
    expectSameAsDirect(4000, 250, threads);
  }
}

TEST(SurveyTiles, DeclinesWhenScratchIsRefused) {
  // The first of its two blocks, and the second after the first was had.
  for (int refusedBlock : {0, 1}) {
    static int blocks, refuse;
    blocks = 0;
    refuse = refusedBlock;
    const EngineBufferSource refusing{[](EngineBuffer which, std::size_t bytes) -> void* {
                                        if (which == EngineBuffer::TileScratch && blocks++ == refuse) return nullptr;
                                        return heapBuffers().allocate(which, bytes);
                                      },
                                      heapBuffers().release};
    TileSurvey survey;
    EXPECT_FALSE(reserveTileSurvey(300, 300, nullptr, refusing, &survey)) << refusedBlock;
    EXPECT_EQ(survey.scratch, nullptr) << "nothing kept: " << refusedBlock;
    EXPECT_EQ(survey.cells, nullptr) << refusedBlock;
  }
}

TEST(SurveyTiles, DeclinesShortWideImages) {
  // A 3-row image 200,000 wide would need more scratch than grey plane.
  const int w = 200000, h = 3;
  TileSurvey survey;
  EXPECT_FALSE(reserveTileSurvey(w, h, nullptr, heapBuffers(), &survey));
  EXPECT_EQ(survey.scratch, nullptr);
}

}  // namespace
