// The grey plane counted once for both the global histogram and every tile.
//
// Tiles overlap by half each way, so counting each tile straight from the plane
// visits most pixels four times. Instead, each axis is cut at every band start
// and end into segments, each cell (row segment x column segment) is counted
// once, and a tile's histogram is the sum of its (at most 3 x 3) cells. The
// sums are the very counts a direct count gives, so the thresholds are the
// same. Called on the driver's thread: the row segments are counted, and then
// the tiles thresholded, on the run's workers (parallelRows), each share on
// cells and tiles of its own; the global histogram adds the shares' counts in
// a fixed order, so the result is the same for every thread count.
#pragma once

#include <cstdint>

#include "engine/adaptive_tone_map.h"
#include "engine/threshold_grid.h"

struct TileSurvey {
  void* scratch = nullptr;
  void* cells = nullptr;
  int gridCols = 0;
  int gridRows = 0;
  std::int16_t* ownThreshold = nullptr;  // per tile, row-major; kUseGlobalThreshold if flat
};

// Takes the survey's scratch for a width x height plane counted by `workers`.
// False, with nothing allocated, when the scratch would be out of proportion to
// the image (very short and very wide images, or very narrow and very tall
// ones, would need more than their grey plane) or cannot be allocated: the
// tiles are then counted straight from the plane (fillThresholdGrid), with the
// same result.
bool reserveTileSurvey(int width, int height, RowWorkers* workers, const EngineBufferSource& buffers,
                       TileSurvey* survey);

// Clears and fills globalHistogram and surveys every tile, in a survey
// reserved for this size and these workers.
void surveyTiles(const unsigned char* luma, int width, int height, RowWorkers* workers, std::uint32_t* globalHistogram,
                 TileSurvey* survey);

// The grid from the survey: each tile's own threshold, or the global one.
void writeSurveyedGrid(const TileSurvey& survey, int globalThreshold, unsigned char* grid);

void releaseTileSurvey(TileSurvey* survey);
