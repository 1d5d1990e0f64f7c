// Bilinear resampling in 10-bit fixed point. Touches only its arguments, so
// threads may resample disjoint rows of one destination at once.
//
// Weights are 1024ths: a sample blends its four neighbours with weights
// (1024 - fy)(1024 - fx), (1024 - fy) fx, fy (1024 - fx) and fy fx, which add up
// to 2^20, and the sum is shifted right by 20 with no rounding term. The blend
// is computed here as a vertical blend per source column followed by a
// horizontal one; distributing the same integer products this way gives exactly
// the same sum, and the largest (255 * 2^20) still fits an int32.
//
// Column positions do not depend on the row, so each chunk of destination
// columns is planned once (source column, fraction) and then swept row by row,
// by the sweep of the process's vector path (pixel_kernels.h).
#include "engine/resample_bilinear.h"

#include <cstddef>
#include <cstdint>

#include "engine/pixel_kernels.h"
#include "engine/resample_plan.h"

namespace {

constexpr std::int32_t kOne = kResampleOne;
constexpr int kFractionBits = kResampleFractionBits;
constexpr int kChunk = kResamplePiece;  // destination columns planned at a time

// floor(index * 1024 * srcCount / dstCount) without forming the triple product,
// which passes 2^63 for a tall one-column image; splitting off the quotient of
// index * srcCount (< 2^62) keeps the result exact.
std::int64_t fixedPosition(std::int64_t index, std::int64_t srcCount, std::int64_t dstCount) {
  const std::int64_t scaled = index * srcCount;
  return (scaled / dstCount) * kOne + ((scaled % dstCount) * kOne) / dstCount;
}

void planColumns(int first, int count, int srcCols, int dstCols, ColumnPlan* plan) {
  plan->first = first;
  plan->count = count;
  plan->runs = 0;
  for (int j = 0; j < count; ++j) {
    const std::int64_t pos = fixedPosition(first + j, srcCols, dstCols);
    const auto source = static_cast<std::int32_t>(pos >> kFractionBits);
    plan->fraction[j] = static_cast<std::int32_t>(pos & (kOne - 1));
    if (plan->runs == 0 || plan->runSource[plan->runs - 1] != source) {
      plan->runSource[plan->runs++] = source;
    }
    plan->runEnd[plan->runs - 1] = j + 1;
  }
}

struct Rows {
  int begin, end;
};

// Every row of `rows` for the planned chunk: into destination(row, firstColumn),
// then done(row, firstColumn, count, values) is told.
template <typename Destination, typename Done>
void sweepChunk(const ColumnPlan& plan, const unsigned char* src, int srcCols, int srcRows, int dstRows, Rows rows,
                Destination destination, Done done) {
  const std::size_t cols = static_cast<std::size_t>(srcCols);
  const PixelKernels& kernels = pixelKernels();
  for (int i = rows.begin; i < rows.end; ++i) {
    const std::int64_t pos = fixedPosition(i, srcRows, dstRows);
    const auto sr = static_cast<std::size_t>(pos >> kFractionBits);
    const auto fy = static_cast<std::int32_t>(pos & (kOne - 1));
    const unsigned char* upper = src + sr * cols;
    const unsigned char* lower = sr + 1 < static_cast<std::size_t>(srcRows) ? upper + cols : upper;
    unsigned char* out = destination(i, plan.first);
    kernels.sweepRow(plan, upper, lower, fy, srcCols, out);
    done(i, plan.first, plan.count, out);
  }
}

// Chunk by chunk of destination columns, each planned once for all the rows.
template <typename Destination, typename Done>
void resampleChunks(const unsigned char* src, int srcCols, int srcRows, int dstCols, int dstRows, int rowBegin,
                    int rowEnd, Destination destination, Done done) {
  if (srcRows <= 0 || srcCols <= 0 || dstRows <= 0 || dstCols <= 0) return;
  const Rows rows{rowBegin < 0 ? 0 : rowBegin, rowEnd > dstRows ? dstRows : rowEnd};
  if (rows.begin >= rows.end) return;
  ColumnPlan plan;
  // Stepping by count, not kChunk, keeps first from passing INT_MAX.
  for (int first = 0; first < dstCols;) {
    const int count = dstCols - first < kChunk ? dstCols - first : kChunk;
    planColumns(first, count, srcCols, dstCols, &plan);
    sweepChunk(plan, src, srcCols, srcRows, dstRows, rows, destination, done);
    first += count;
  }
}

}  // namespace

void resampleBilinear(const unsigned char* src, int srcCols, int srcRows, unsigned char* out, int dstCols,
                      int dstRows) {
  resampleBilinearRows(src, srcCols, srcRows, out, dstCols, dstRows, 0, dstRows);
}

void resampleBilinearRows(const unsigned char* src, int srcCols, int srcRows, unsigned char* out, int dstCols,
                          int dstRows, int rowBegin, int rowEnd) {
  resampleChunks(
      src, srcCols, srcRows, dstCols, dstRows, rowBegin, rowEnd,
      [=](int row, int first) {
        return out + static_cast<std::size_t>(row) * static_cast<std::size_t>(dstCols) + first;
      },
      [](int, int, int, const unsigned char*) {});
}

void resampleBilinearPieces(const unsigned char* src, int srcCols, int srcRows, int dstCols, int dstRows, int rowBegin,
                            int rowEnd, unsigned char* piece, ResampledPiece take, void* context) {
  resampleChunks(
      src, srcCols, srcRows, dstCols, dstRows, rowBegin, rowEnd, [=](int, int) { return piece; },
      [=](int row, int first, int count, const unsigned char* values) { take(context, row, first, count, values); });
}
