// A chunk of destination columns of the bilinear resampler, planned once for
// all of its rows (resample_bilinear.cpp) and swept row by row by the pixel
// kernels (pixel_kernels.h). Any thread, on a plan of its own.
#pragma once

#include <cstdint>

#include "engine/resample_bilinear.h"

constexpr std::int32_t kResampleOne = 1024;  // 10-bit fractions
constexpr int kResampleFractionBits = 10;

// The chunk's columns as runs that share a source column.
struct ColumnPlan {
  int first = 0;  // first destination column of the chunk
  int count = 0;  // columns in the chunk
  int runs = 0;
  std::int32_t runSource[kResamplePiece];  // source column of each run
  std::int32_t runEnd[kResamplePiece];     // chunk-relative end (exclusive) of each run
  std::int32_t fraction[kResamplePiece];   // fx of each column
};
