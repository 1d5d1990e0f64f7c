// The inner loops of the passes that touch every pixel, once for each vector
// path (vector_path.h): the grey value of a row, the colour counts of the black
// and white points, the tone-surface mapping of a row and the resampler's
// sweep of a row. Every version gives the same bytes as the plain one; only
// the instructions differ. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/histogram_stats.h"
#include "engine/resample_plan.h"
#include "engine/vector_path.h"

struct PixelKernels {
  // luma[x] = (pixels[4x] + pixels[4x + 1] + pixels[4x + 2]) / 3, truncated.
  void (*lumaRow)(const unsigned char* pixels, unsigned char* luma, std::size_t width);
  // Adds the colour bytes of `count` pixels to the counts, exactly in the bins
  // the black and white walks read (kWalkedBins from each end).
  void (*countChannels)(const unsigned char* pixels, std::size_t count, ChannelCounts* counts);
  // Colour bytes 0..2 of pixel x become surface[thresholds[x] * 256 + byte]; byte 3 stays.
  void (*toneRow)(const unsigned char* surface, unsigned char* pixels, const unsigned char* thresholds,
                  std::size_t width);
  // One destination row of the planned chunk, between the source rows upper
  // and lower with the row fraction fy.
  void (*sweepRow)(const ColumnPlan& plan, const unsigned char* upper, const unsigned char* lower, std::int32_t fy,
                   int srcCols, unsigned char* out);
};

// The kernels of the process's path.
const PixelKernels& pixelKernels();

// The kernels of one path; a path the processor lacks must not be run.
const PixelKernels& pixelKernelsFor(VectorPath path);

// Each path's table, from its own file, compiled for its instructions.
const PixelKernels& sse2PixelKernels();
const PixelKernels& avx2PixelKernels();
const PixelKernels& avx512PixelKernels();
