// The grey plane counted once for both the global histogram and every tile.
//
// Tiles overlap by half each way, so counting each tile straight from the plane
// visits most pixels four times. Instead, each axis is cut at every band start
// and end into segments, each cell (row segment x column segment) is counted
// once, and a tile's histogram is the sum of its (at most 3 x 3) cells. The
// sums are the very counts a direct count gives, so the thresholds are the
// same. Called on the driver's thread: the row segments are counted, and then
// the tiles thresholded, by `threads` threads (parallelRows), each on cells and
// tiles of its own; the global histogram adds the threads' counts in a fixed
// order, so the result is the same for every thread count.
#pragma once

#include <cstdint>

#include "engine/threshold_grid.h"

struct TileSurvey {
  void* scratch = nullptr;
  void* cells = nullptr;
  int gridCols = 0;
  int gridRows = 0;
  std::int16_t* ownThreshold = nullptr;  // per tile, row-major; kUseGlobalThreshold if flat
};

// Clears and fills globalHistogram and surveys every tile. False, with nothing
// allocated and nothing counted, when the scratch would be out of proportion to
// the image or cannot be allocated; the caller then counts directly.
bool surveyTiles(const unsigned char* luma, int width, int height, int threads, std::uint32_t* globalHistogram,
                 TileSurvey* survey);

// The grid from the survey: each tile's own threshold, or the global one.
void writeSurveyedGrid(const TileSurvey& survey, int globalThreshold, unsigned char* grid);

void releaseTileSurvey(TileSurvey* survey);
