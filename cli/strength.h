// --strength: how far the output goes from the input toward the filter's
// result. Pure function on memory; any thread.
#pragma once

#include "imagefiles/image_files.h"

// Moves every byte of `enhanced` back toward the byte of `source` at the same
// place (same size and layout), keeping `percent` (0..100) of the way from
// source to enhanced:
//   out = (source * (100 - percent) + enhanced * percent + 50) / 100
// in integers, the division truncating a non-negative sum: the nearest byte,
// halves rounded up. 0 gives the source's bytes and 100 the filter's exactly.
void applyStrength(const ImageFile& source, ImageFile& enhanced, int percent);
