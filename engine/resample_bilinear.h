// The 10-bit fixed-point bilinear resampler behind the tone surface (64 x 64 to
// 256 x 256) and the per-pixel threshold map (tile grid to image size).
// Touches only its arguments.
#pragma once

// Resamples the srcRows x srcCols grid src into the dstRows x dstCols grid out
// (both row-major, rows packed). Destination sample (i, j) sits at source
// position (i * srcRows / dstRows, j * srcCols / dstCols) in 1/1024 steps;
// samples past the last source row or column repeat it. Results are truncated,
// never rounded. Writes nothing when a size is 0 or less.
void resampleBilinear(const unsigned char* src, int srcCols, int srcRows, unsigned char* out, int dstCols, int dstRows);

// Only rows rowBegin .. rowEnd - 1 of that destination, each exactly as the
// whole resampling writes it: threads can share one destination by rows.
void resampleBilinearRows(const unsigned char* src, int srcCols, int srcRows, unsigned char* out, int dstCols,
                          int dstRows, int rowBegin, int rowEnd);

// The same rows handed over a piece at a time, without a destination of their
// own: each piece (at most kResamplePiece columns of one row) is resampled into
// `piece` and given to take(context, row, firstColumn, count, values) before
// the next one overwrites it. Lets a pass use values as they are made.
constexpr int kResamplePiece = 2048;
using ResampledPiece = void (*)(void* context, int row, int firstColumn, int count, const unsigned char* values);
void resampleBilinearPieces(const unsigned char* src, int srcCols, int srcRows, int dstCols, int dstRows, int rowBegin,
                            int rowEnd, unsigned char* piece, ResampledPiece take, void* context);
