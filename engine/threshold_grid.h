// The grid of local thresholds: 200 x 200 tiles stepped by 100 pixels and
// clipped to the image, one threshold per tile, smoothed by a clipped 5 x 5 box
// mean. Called on the driver's thread; the direct count of the tiles runs on
// the run's workers too, the smoothing on the driver's thread alone.
#pragma once

#include <cstdint>

#include "engine/parallel_rows.h"

constexpr int kTileSize = 200;
constexpr int kTileStep = 100;
// Tiles whose spread is at most this take the global threshold.
constexpr int kFlatSpread = 20;

// The positions start..end (inclusive) that band k of an axis covers.
struct Band {
  int start;
  int end;
};

// Number of bands along an axis of the given length (1 up to 200).
int bandCount(int length);
// Band k of the axis: 200 long from 100k, moved back to end at the edge; an
// axis shorter than 200 has one band covering it.
Band bandSpan(int length, int k);

// The tile rule, for every way of counting the tiles. A tile of little contrast
// (spread at most kFlatSpread) has no dark/light split worth trusting and takes
// the global threshold; any other takes its own Otsu threshold as it comes, on
// the unstretched grey scale.
constexpr int kUseGlobalThreshold = -1;
// The tile's own threshold from its histogram of n grey values, or
// kUseGlobalThreshold for a flat tile.
int ownTileThreshold(const std::uint32_t* histogram, std::uint32_t n);
inline int resolveTileThreshold(int own, int globalThreshold) {
  return own == kUseGlobalThreshold ? globalThreshold : own;
}
inline int tileThreshold(const std::uint32_t* histogram, std::uint32_t n, int globalThreshold) {
  return resolveTileThreshold(ownTileThreshold(histogram, n), globalThreshold);
}

// Fills the gridRows x gridCols grid by counting every tile straight from the
// grey plane; the row bands are cut among the run's workers, each tile counted
// by one of them.
void fillThresholdGrid(const unsigned char* luma, int width, int height, int globalThreshold, unsigned char* grid,
                       RowWorkers* workers);

// Replaces every cell by the truncated mean of the 5 x 5 block around it,
// clipped to the grid. Grids of one row or one column are left alone. `sums`
// is the scratch for the grid's integral table, gridCols x gridRows values; it
// needs no allocation of its own, so the smoothing cannot fail: the driver
// lends it the spent grey plane, which holds one byte per pixel against four
// bytes per 100 x 100 pixels here (smoothingScratchFits).
void boxSmoothGrid(unsigned char* grid, int gridCols, int gridRows, std::int32_t* sums);

// Whether a width x height byte plane can hold that scratch, aligned for int32
// (always, for a plane from the engine's buffers; true too when there is
// nothing to smooth).
bool smoothingScratchFits(const void* plane, int width, int height);
