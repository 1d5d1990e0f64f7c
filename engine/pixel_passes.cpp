// Grey plane and final mapping. Called on the driver's thread; the rows run on
// it and on the run's workers. Every output byte depends on its own pixel alone
// (and the level counts are added in share order), so the split of rows among
// threads never changes the result. Nothing inside the loops talks to the host.
#include "engine/pixel_passes.h"

#include <cstddef>

#include "engine/parallel_rows.h"
#include "engine/pixel_kernels.h"
#include "engine/resample_bilinear.h"

void buildLuma(const unsigned char* work, unsigned char* luma, int width, int height, RowWorkers* workers) {
  // Negative sizes must stop here, because the cast to size_t below would turn them into huge
  // widths.
  if (height <= 0 || width <= 0) return;
  const std::size_t w = static_cast<std::size_t>(width);
  const PixelKernels& kernels = pixelKernels();
  parallelRows(workers, height, [=, &kernels](int rowBegin, int rowEnd, int) {
    for (int y = rowBegin; y < rowEnd; ++y) {
      const std::size_t row = w * static_cast<std::size_t>(y);
      kernels.lumaRow(work + 4 * row, luma + row, w);
    }
  });
}

void buildLumaCountingLevels(const unsigned char* work, unsigned char* luma, int width, int height, RowWorkers* workers,
                             WalkedBins* parts) {
  // With an empty image no share runs, so parts keeps whatever it held before the call.
  if (height <= 0 || width <= 0) return;
  const std::size_t w = static_cast<std::size_t>(width);
  const PixelKernels& kernels = pixelKernels();
  parallelRows(workers, height, [=, &kernels](int rowBegin, int rowEnd, int share) {
    // Each share counts into its own local table, so the threads need no lock while they add.
    ChannelCounts counts;
    clearChannelCounts(&counts);
    for (int y = rowBegin; y < rowEnd; ++y) {
      const std::size_t row = w * static_cast<std::size_t>(y);
      kernels.lumaRow(work + 4 * row, luma + row, w);
      kernels.countChannels(work + 4 * row, w, &counts);
    }
    // Runs once per share, after its last row, and writes only that share's element of parts.
    keepWalkedBins(counts, parts + share);
  });
}

void applyToneSurface(const unsigned char* surface, unsigned char* work, const unsigned char* thresholds, int width,
                      int height, RowWorkers* workers) {
  if (height <= 0 || width <= 0) return;
  const std::size_t w = static_cast<std::size_t>(width);
  const PixelKernels& kernels = pixelKernels();
  parallelRows(workers, height, [=, &kernels](int rowBegin, int rowEnd, int) {
    for (int y = rowBegin; y < rowEnd; ++y) {
      const std::size_t row = w * static_cast<std::size_t>(y);
      kernels.toneRow(surface, work + 4 * row, thresholds + row, w);
    }
  });
}

namespace {

// What mapPiece needs besides the piece itself, passed through the resampler's untyped context
// pointer. The threads share one instance and only read it.
struct GridToneMapping {
  const PixelKernels* kernels;
  const unsigned char* surface;
  unsigned char* work;
  std::size_t width;
};

// Maps one resampled piece in place. The thresholds start at the piece's first column, so only the
// pixel pointer is offset: at width 5000, the piece of row 2 from column 4096 has 904 columns and
// starts at pixel 14096, byte 56384.
void mapPiece(void* context, int row, int firstColumn, int count, const unsigned char* thresholds) {
  const auto* m = static_cast<const GridToneMapping*>(context);
  const std::size_t pixel = m->width * static_cast<std::size_t>(row) + static_cast<std::size_t>(firstColumn);
  m->kernels->toneRow(m->surface, m->work + 4 * pixel, thresholds, static_cast<std::size_t>(count));
}

}  // namespace

void applyToneSurfaceFromGrid(const unsigned char* surface, unsigned char* work, const unsigned char* grid,
                              int gridCols, int gridRows, int width, int height, RowWorkers* workers) {
  if (height <= 0 || width <= 0) return;
  // May live on this stack frame, since parallelRows returns only after every share has finished
  // with it.
  GridToneMapping mapping{&pixelKernels(), surface, work, static_cast<std::size_t>(width)};
  parallelRows(workers, height, [&](int rowBegin, int rowEnd, int) {
    // One buffer per share, as each piece overwrites the one before. mapPiece uses the values up
    // before the resampler moves on to the next piece.
    unsigned char thresholds[kResamplePiece];
    resampleBilinearPieces(grid, gridCols, gridRows, width, height, rowBegin, rowEnd, thresholds, mapPiece, &mapping);
  });
}
