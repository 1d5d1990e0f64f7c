// The two passes that touch every pixel: the grey plane at the start of a run,
// the mapping through the tone surface at its end. Each is one loop over rows
// cut among the run's workers by parallelRows (the calling thread takes part;
// a null group is the calling thread alone); both return after every share has
// run. Called on the driver's thread.
#pragma once

#include "engine/histogram_stats.h"
#include "engine/parallel_rows.h"

// luma[i] = (work[4i] + work[4i + 1] + work[4i + 2]) / 3, truncated.
void buildLuma(const unsigned char* work, unsigned char* luma, int width, int height, RowWorkers* workers);

// The same, counting the colour bytes for the black and white points while the
// rows are at hand: share k of the rows into parts[k], which must hold
// rowShareCount(height, rowThreadCount(workers)) parts.
void buildLumaCountingLevels(const unsigned char* work, unsigned char* luma, int width, int height, RowWorkers* workers,
                             WalkedBins* parts);

// Colour bytes 0..2 of pixel i become surface[thresholds[i] * 256 + byte];
// byte 3 of every pixel is left alone.
void applyToneSurface(const unsigned char* surface, unsigned char* work, const unsigned char* thresholds, int width,
                      int height, RowWorkers* workers);

// The same with each pixel's threshold taken from the gridRows x gridCols grid
// resampled to the image (resampleBilinear), piece by piece as each thread
// reaches its rows, instead of from a stored map: the same bytes, one pass.
void applyToneSurfaceFromGrid(const unsigned char* surface, unsigned char* work, const unsigned char* grid,
                              int gridCols, int gridRows, int width, int height, RowWorkers* workers);
