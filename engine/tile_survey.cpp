// Counting the grey plane once for the global and the tile histograms. Called
// on the driver's thread; the counting and the tiles run on the run's workers
// too, each share on cells and tiles of its own.
#include "engine/tile_survey.h"

#include <cstddef>
#include <cstring>

#include "engine/engine_memory.h"
#include "engine/histogram_stats.h"
#include "engine/level_counts.h"
#include "engine/parallel_rows.h"
#include "engine/threshold_grid.h"

namespace {

struct Axis {
  int bands = 0;
  int segments = 0;
  int* boundary = nullptr;  // segments + 1 ascending cut positions, 0 first, length last
  int* first = nullptr;     // per band: its first segment
  int* last = nullptr;      // per band: its last segment
};

// Cuts at every band start and every band end + 1: both lists ascend, so a merge
// gives the segments; each band then is a run of them.
void cutAxis(int length, Axis* axis) {
  int count = 0, nextStart = 0, nextEnd = 0;
  const long long none = static_cast<long long>(length) + 1;
  while (nextStart < axis->bands || nextEnd < axis->bands) {
    const long long s = nextStart < axis->bands ? bandSpan(length, nextStart).start : none;
    const long long e = nextEnd < axis->bands ? bandSpan(length, nextEnd).end + 1LL : none;
    const long long cut = s < e ? s : e;
    if (count == 0 || axis->boundary[count - 1] != cut) axis->boundary[count++] = static_cast<int>(cut);
    if (s == cut) ++nextStart;
    if (e == cut) ++nextEnd;
  }
  axis->segments = count - 1;
  int p = 0, q = 0;
  for (int b = 0; b < axis->bands; ++b) {
    const Band band = bandSpan(length, b);
    while (axis->boundary[p] != band.start) ++p;
    while (axis->boundary[q] != band.end + 1) ++q;
    axis->first[b] = p;
    axis->last[b] = q - 1;
  }
}

struct SurveyLayout {
  std::size_t cellsBytes = 0;  // every cell's histogram
  std::size_t bytes = 0;       // the rest: axes, share counts, tile thresholds
  std::size_t axisBytes[2] = {0, 0};
  std::size_t shareCountsBytes = 0;
  int shares = 0;
};

// Boundaries: at most one per band start and end; bands: first and last.
bool axisBytes(int bands, std::size_t* bytes) {
  return checkedProduct(static_cast<std::size_t>(bands), 4 * sizeof(int), bytes);
}

// A single band is one segment. Otherwise the cuts are every band start (the
// first at 0) and every band end + 1 (the last at the length); the starts and
// ends that coincide fall together, and the last band, moved back to the edge,
// adds at most its own start and end: at most bands + 2 segments.
int segmentBound(int bands) { return bands == 1 ? 1 : bands + 2; }

bool planLayout(int width, int height, int threads, SurveyLayout* layout) {
  const int cols = bandCount(width), rows = bandCount(height);
  const std::size_t histogram = kLevels * sizeof(std::uint32_t);
  layout->shares = rowShareCount(segmentBound(rows), threads);
  std::size_t cells = 0, tiles = 0, tileBytes = 0, sum = 0;
  if (!checkedProduct(static_cast<std::size_t>(segmentBound(cols)), static_cast<std::size_t>(segmentBound(rows)),
                      &cells) ||
      !checkedProduct(cells, histogram, &layout->cellsBytes) || !axisBytes(cols, &layout->axisBytes[0]) ||
      !axisBytes(rows, &layout->axisBytes[1]) ||
      !checkedProduct(static_cast<std::size_t>(layout->shares), histogram, &layout->shareCountsBytes) ||
      !checkedProduct(static_cast<std::size_t>(cols), static_cast<std::size_t>(rows), &tiles) ||
      !checkedProduct(tiles, sizeof(std::int16_t), &tileBytes) ||
      !checkedSum(layout->axisBytes[0], layout->axisBytes[1], &sum) ||
      !checkedSum(sum, layout->shareCountsBytes, &sum) || !checkedSum(sum, tileBytes, &layout->bytes) ||
      !checkedSum(layout->bytes, layout->cellsBytes, &sum)) {
    return false;
  }
  // Very short, very wide images (and very narrow, very tall ones) would need
  // more scratch than grey plane; the direct count serves them (with the same
  // result) at little cost.
  const std::size_t plane = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  return sum <= plane / 4 + (64u << 10);
}

struct Survey {
  const unsigned char* luma;
  std::size_t width;
  Axis rows, cols;
  std::uint32_t* cells;  // row segments x column segments histograms
};

std::uint32_t* cellAt(const Survey& s, int rowSegment, int colSegment) {
  const std::size_t cell = static_cast<std::size_t>(rowSegment) * static_cast<std::size_t>(s.cols.segments) +
                           static_cast<std::size_t>(colSegment);
  return s.cells + cell * kLevels;
}

// Counts every cell of one row segment, each into its own histogram and into
// `counted`: every pixel lies in exactly one cell.
void countStrip(const Survey& s, int rowSegment, std::uint32_t* counted) {
  for (int cs = 0; cs < s.cols.segments; ++cs) {
    std::uint32_t* cell = cellAt(s, rowSegment, cs);
    std::memset(cell, 0, kLevels * sizeof cell[0]);
    const PlaneRect rect{static_cast<std::size_t>(s.cols.boundary[cs]),
                         static_cast<std::size_t>(s.cols.boundary[cs + 1]),
                         static_cast<std::size_t>(s.rows.boundary[rowSegment]),
                         static_cast<std::size_t>(s.rows.boundary[rowSegment + 1])};
    addLevelCounts(s.luma, s.width, rect, cell);
    for (int k = 0; k < kLevels; ++k) counted[k] += cell[k];
  }
}

std::int16_t surveyTile(const Survey& s, int r, int c, int width, int height) {
  std::uint32_t histogram[kLevels] = {};
  for (int rs = s.rows.first[r]; rs <= s.rows.last[r]; ++rs) {
    for (int cs = s.cols.first[c]; cs <= s.cols.last[c]; ++cs) {
      const std::uint32_t* cell = cellAt(s, rs, cs);
      for (int k = 0; k < kLevels; ++k) histogram[k] += cell[k];
    }
  }
  const Band rows = bandSpan(height, r), cols = bandSpan(width, c);
  const auto n = static_cast<std::uint32_t>((cols.end - cols.start + 1) * (rows.end - rows.start + 1));
  return static_cast<std::int16_t>(ownTileThreshold(histogram, n));
}

std::uint32_t* carveScratch(const SurveyLayout& layout, Survey* s, TileSurvey* survey) {
  auto* base = static_cast<unsigned char*>(survey->scratch);
  Axis* axes[2] = {&s->cols, &s->rows};
  std::size_t offset = 0;
  for (int a = 0; a < 2; ++a) {
    int* ints = reinterpret_cast<int*>(base + offset);
    axes[a]->boundary = ints;
    axes[a]->first = ints + 2 * static_cast<std::size_t>(axes[a]->bands);
    axes[a]->last = axes[a]->first + axes[a]->bands;
    offset += layout.axisBytes[a];
  }
  auto* shareCounts = reinterpret_cast<std::uint32_t*>(base + offset);
  survey->ownThreshold = reinterpret_cast<std::int16_t*>(base + offset + layout.shareCountsBytes);
  s->cells = static_cast<std::uint32_t*>(survey->cells);
  return shareCounts;
}

// Every cell, counted by row segments cut among the threads; each share adds
// up its own pixels, and the shares' sums are added in share order.
void countCells(const Survey& s, int shares, std::uint32_t* shareCounts, std::uint32_t* globalHistogram,
                RowWorkers* workers) {
  std::memset(shareCounts, 0, static_cast<std::size_t>(shares) * kLevels * sizeof shareCounts[0]);
  parallelRows(workers, s.rows.segments, [&](int segmentBegin, int segmentEnd, int share) {
    for (int rs = segmentBegin; rs < segmentEnd; ++rs) countStrip(s, rs, shareCounts + share * kLevels);
  });
  std::memset(globalHistogram, 0, kLevels * sizeof globalHistogram[0]);
  for (int share = 0; share < shares; ++share) {
    for (int k = 0; k < kLevels; ++k) globalHistogram[k] += shareCounts[share * kLevels + k];
  }
}

}  // namespace

bool reserveTileSurvey(int width, int height, RowWorkers* workers, const EngineBufferSource& buffers,
                       TileSurvey* survey) {
  SurveyLayout layout;
  if (width <= 0 || height <= 0 || !planLayout(width, height, rowThreadCount(workers), &layout)) return false;
  survey->scratch = allocateBuffer(buffers, EngineBuffer::TileScratch, layout.bytes);
  survey->cells = survey->scratch ? allocateBuffer(buffers, EngineBuffer::TileScratch, layout.cellsBytes) : nullptr;
  if (survey->cells == nullptr) {
    releaseTileSurvey(survey);
    return false;
  }
  survey->gridCols = bandCount(width);
  survey->gridRows = bandCount(height);
  return true;
}

void surveyTiles(const unsigned char* luma, int width, int height, RowWorkers* workers, std::uint32_t* globalHistogram,
                 TileSurvey* survey) {
  const int threads = rowThreadCount(workers);
  SurveyLayout layout;
  planLayout(width, height, threads, &layout);  // as when the scratch was reserved
  Survey s{luma, static_cast<std::size_t>(width), {}, {}, nullptr};
  s.cols.bands = survey->gridCols;
  s.rows.bands = survey->gridRows;
  std::uint32_t* shareCounts = carveScratch(layout, &s, survey);
  cutAxis(width, &s.cols);
  cutAxis(height, &s.rows);

  countCells(s, rowShareCount(s.rows.segments, threads), shareCounts, globalHistogram, workers);
  parallelRows(workers, survey->gridRows, [&](int bandBegin, int bandEnd, int) {
    for (int r = bandBegin; r < bandEnd; ++r) {
      for (int c = 0; c < survey->gridCols; ++c) {
        survey->ownThreshold[static_cast<std::size_t>(r) * survey->gridCols + c] = surveyTile(s, r, c, width, height);
      }
    }
  });
}

void writeSurveyedGrid(const TileSurvey& survey, int globalThreshold, unsigned char* grid) {
  const std::size_t tiles = static_cast<std::size_t>(survey.gridCols) * survey.gridRows;
  for (std::size_t i = 0; i < tiles; ++i) {
    grid[i] = static_cast<unsigned char>(resolveTileThreshold(survey.ownThreshold[i], globalThreshold));
  }
}

void releaseTileSurvey(TileSurvey* survey) {
  releaseBuffer(survey->cells);
  releaseBuffer(survey->scratch);
  *survey = TileSurvey{};
}
