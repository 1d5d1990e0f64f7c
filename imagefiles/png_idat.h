// The image data of a PNG file, compressed on several threads into one valid
// zlib stream, as pigz does: the filtered rows are cut into bands of a fixed
// size, each band is deflated on its own (all but the last ending in a sync
// flush, so they join on byte boundaries), their Adler-32 sums are combined,
// and the bands go out as IDAT chunks in order, then IEND. The bands do not
// depend on the number of threads, so the file's bytes are the same on any
// machine. Internal to imagefiles/. Called on one thread, which alone writes
// to the file and reports progress; the helpers only filter and compress.
#pragma once

#include <cstdio>
#include <string>

#include "imagefiles/image_files.h"

// Whether an image is large enough for the banded writer (small ones gain nothing).
bool worthBanding(const ImageFile& image);
// The filters each row may use, as libpng's PNG_FILTER_* bits, for a zlib level.
int filtersForLevel(int level);
// Writes IDAT chunks and IEND for `image` (8-bit samples, not interlaced) at
// zlib `level` to `file`, which holds everything up to the image data, with
// the bands compressed on up to `threads` threads. False with `error` filled;
// `stopped` says the caller's progress asked to stop.
bool writeBandedImageData(std::FILE* file, const ImageFile& image, int level, int threads, const RowProgress& progress,
                          bool& stopped, std::string& error);
