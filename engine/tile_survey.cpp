// Counting the grey plane once for the global and the tile histograms.
// Driver's thread only.
#include "engine/tile_survey.h"

#include <cstddef>
#include <cstring>

#include "engine/engine_memory.h"
#include "engine/histogram_stats.h"
#include "engine/level_counts.h"
#include "engine/threshold_grid.h"

namespace {

// A band row spans at most three row segments (two when the axis is a multiple
// of the step), so three strips of cells are all that must be kept.
constexpr int kMaxStrips = 3;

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
  std::size_t stripCells = 0;  // cells per strip (column segments)
  int strips = 0;
  std::size_t bytes = 0;
  std::size_t histogramBytes = 0, axisBytes[2] = {0, 0};
};

// Boundaries: at most one per band start and end; bands: first and last.
bool axisBytes(int bands, std::size_t* bytes) {
  return checkedProduct(static_cast<std::size_t>(bands), 4 * sizeof(int), bytes);
}

bool planLayout(int width, int height, SurveyLayout* layout) {
  const int cols = bandCount(width), rows = bandCount(height);
  // Column segments never exceed twice the bands (one cut per start and end).
  layout->stripCells = 2 * static_cast<std::size_t>(cols);
  layout->strips = rows == 1 ? 1 : kMaxStrips;
  std::size_t cells = 0, tiles = 0, tileBytes = 0, sum = 0;
  if (!checkedProduct(layout->stripCells, static_cast<std::size_t>(layout->strips), &cells) ||
      !checkedProduct(cells, kLevels * sizeof(std::uint32_t), &layout->histogramBytes) ||
      !axisBytes(cols, &layout->axisBytes[0]) || !axisBytes(rows, &layout->axisBytes[1]) ||
      !checkedProduct(static_cast<std::size_t>(cols), static_cast<std::size_t>(rows), &tiles) ||
      !checkedProduct(tiles, sizeof(std::int16_t), &tileBytes) ||
      !checkedSum(layout->histogramBytes, layout->axisBytes[0], &sum) || !checkedSum(sum, layout->axisBytes[1], &sum) ||
      !checkedSum(sum, tileBytes, &layout->bytes)) {
    return false;
  }
  // Very short, very wide images would need more scratch than grey plane; the
  // direct count serves them (with the same result) at little cost.
  const std::size_t plane = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  return layout->bytes <= plane / 4 + (64u << 10);
}

struct Survey {
  const unsigned char* luma;
  std::size_t width;
  Axis rows, cols;
  std::uint32_t* cells;  // strips x stripCells histograms
  std::size_t stripCells;
  int strips;
};

std::uint32_t* cellAt(const Survey& s, int rowSegment, int colSegment) {
  const std::size_t strip = static_cast<std::size_t>(rowSegment % s.strips);
  return s.cells + (strip * s.stripCells + static_cast<std::size_t>(colSegment)) * kLevels;
}

// Counts every cell of one row segment, each into its own histogram and into the
// global one: every pixel lies in exactly one cell.
void countStrip(const Survey& s, int rowSegment, std::uint32_t* global) {
  for (int cs = 0; cs < s.cols.segments; ++cs) {
    std::uint32_t* cell = cellAt(s, rowSegment, cs);
    std::memset(cell, 0, kLevels * sizeof cell[0]);
    const PlaneRect rect{static_cast<std::size_t>(s.cols.boundary[cs]),
                         static_cast<std::size_t>(s.cols.boundary[cs + 1]),
                         static_cast<std::size_t>(s.rows.boundary[rowSegment]),
                         static_cast<std::size_t>(s.rows.boundary[rowSegment + 1])};
    addLevelCounts(s.luma, s.width, rect, cell);
    for (int k = 0; k < kLevels; ++k) global[k] += cell[k];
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

void carveScratch(const SurveyLayout& layout, Survey* s, TileSurvey* survey) {
  auto* base = static_cast<unsigned char*>(survey->scratch);
  s->cells = reinterpret_cast<std::uint32_t*>(base);
  Axis* axes[2] = {&s->cols, &s->rows};
  std::size_t offset = layout.histogramBytes;
  for (int a = 0; a < 2; ++a) {
    int* ints = reinterpret_cast<int*>(base + offset);
    axes[a]->boundary = ints;
    axes[a]->first = ints + 2 * static_cast<std::size_t>(axes[a]->bands);
    axes[a]->last = axes[a]->first + axes[a]->bands;
    offset += layout.axisBytes[a];
  }
  survey->ownThreshold = reinterpret_cast<std::int16_t*>(base + offset);
}

}  // namespace

bool surveyTiles(const unsigned char* luma, int width, int height, std::uint32_t* globalHistogram, TileSurvey* survey) {
  SurveyLayout layout;
  if (width <= 0 || height <= 0 || !planLayout(width, height, &layout)) return false;
  survey->scratch = allocateBuffer(EngineBuffer::TileScratch, layout.bytes);
  if (survey->scratch == nullptr) return false;
  survey->gridCols = bandCount(width);
  survey->gridRows = bandCount(height);

  Survey s{luma, static_cast<std::size_t>(width), {}, {}, nullptr, layout.stripCells, layout.strips};
  s.cols.bands = survey->gridCols;
  s.rows.bands = survey->gridRows;
  carveScratch(layout, &s, survey);
  cutAxis(width, &s.cols);
  cutAxis(height, &s.rows);

  std::memset(globalHistogram, 0, kLevels * sizeof globalHistogram[0]);
  int counted = -1;  // last row segment counted
  for (int r = 0; r < survey->gridRows; ++r) {
    while (counted < s.rows.last[r]) countStrip(s, ++counted, globalHistogram);
    for (int c = 0; c < survey->gridCols; ++c) {
      survey->ownThreshold[static_cast<std::size_t>(r) * survey->gridCols + c] = surveyTile(s, r, c, width, height);
    }
  }
  return true;
}

void writeSurveyedGrid(const TileSurvey& survey, int globalThreshold, unsigned char* grid) {
  const std::size_t tiles = static_cast<std::size_t>(survey.gridCols) * survey.gridRows;
  for (std::size_t i = 0; i < tiles; ++i) {
    const std::int16_t own = survey.ownThreshold[i];
    grid[i] = static_cast<unsigned char>(resolveTileThreshold(own, globalThreshold));
  }
}

void releaseTileSurvey(TileSurvey* survey) {
  releaseBuffer(survey->scratch);
  *survey = TileSurvey{};
}
