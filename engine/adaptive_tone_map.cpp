// The engine driver: grey plane, black/white points, global threshold, tone
// surface, tile thresholds and the final mapping, in that order (mapImage).
// Runs on the caller's thread. The grey-plane pass (which counts the levels
// too), the tile survey, the tone surface and the final mapping (which
// resamples each pixel's threshold from the grid as it goes) each cut their
// rows among the run's workers, started once for the whole run, and wait for
// them before the next step; what the threads count apart is added in a fixed
// order, so every thread count gives the same bytes.
#include "engine/adaptive_tone_map.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/engine_memory.h"
#include "engine/histogram_stats.h"
#include "engine/level_counts.h"
#include "engine/parallel_rows.h"
#include "engine/pixel_passes.h"
#include "engine/resample_bilinear.h"
#include "engine/thread_count.h"
#include "engine/threshold_grid.h"
#include "engine/tile_survey.h"
#include "engine/tone_surface.h"
#include "engine/tone_table.h"

namespace {

constexpr std::size_t kMaxPixels = 0x7fffffff;  // pixel counts stay within int32

// One run's image, buffers and threads. Every step takes what it uses from
// here: the buffer source and the worker group are the run's, given to each
// step that allocates or loops.
struct Run {
  unsigned char* work = nullptr;
  int width = 0, height = 0;
  std::size_t pixels = 0;
  int processors = 1;       // the caller's: those this process may run on
  bool ownThreads = false;  // the run's threads are `processors`, and the process-wide count is left alone
  EngineBufferSource buffers{};
  RowWorkers* workers = nullptr;
  unsigned char* luma = nullptr;
  unsigned char* surface = nullptr;
  unsigned char* grid = nullptr;
  // The optional fast paths, chosen once (choosePaths): present when its
  // scratch could be had, else the step takes its plain path, with the same
  // bytes. Each is released once its step is done.
  WalkedBins* levelCounts = nullptr;  // one part per share of the grey-plane pass
  TileSurvey survey;
  std::uint32_t histogram[kLevels] = {};
  unsigned char table[kToneTableBytes] = {};
  int globalThreshold = 0;
};

// The one cleanup path, for success and failure alike.
int finish(Run* run, int result) {
  releaseTileSurvey(&run->survey);
  releaseBuffer(run->levelCounts);
  releaseBuffer(run->luma);
  releaseBuffer(run->grid);
  releaseBuffer(run->surface);
  return result;
}

void* take(Run* run, EngineBuffer which, std::size_t bytes) { return allocateBuffer(run->buffers, which, bytes); }

// Where the fast paths are chosen: the colour bytes counted in the grey-plane
// pass, each share its own rows (else on the driver's thread afterwards), and
// the grey plane counted once for the global and every tile histogram (else the
// global histogram on its own and every tile straight from the plane).
void choosePaths(Run* run) {
  const int parts = rowShareCount(run->height, rowThreadCount(run->workers));
  run->levelCounts = static_cast<WalkedBins*>(
      take(run, EngineBuffer::LevelCounts, static_cast<std::size_t>(parts) * sizeof(WalkedBins)));
  reserveTileSurvey(run->width, run->height, run->workers, run->buffers, &run->survey);
}

bool surveyed(const Run& run) { return run.survey.scratch != nullptr; }

// The grey plane and the black and white points.
void greyPlaneAndLevels(Run* run, int* black, int* white) {
  if (run->levelCounts == nullptr) {
    buildLuma(run->work, run->luma, run->width, run->height, run->workers);
    channelLevels(run->work, run->width, run->height, black, white);
    return;
  }
  buildLumaCountingLevels(run->work, run->luma, run->width, run->height, run->workers, run->levelCounts);
  levelsFromParts(run->levelCounts, rowShareCount(run->height, rowThreadCount(run->workers)), run->pixels, black,
                  white);
  releaseBuffer(run->levelCounts);
  run->levelCounts = nullptr;
}

// Global threshold from the grey plane's histogram.
void findGlobalThreshold(Run* run) {
  if (surveyed(*run)) {
    surveyTiles(run->luma, run->width, run->height, run->workers, run->histogram, &run->survey);
  } else {
    std::memset(run->histogram, 0, sizeof run->histogram);
    const PlaneRect all{0, static_cast<std::size_t>(run->width), 0, static_cast<std::size_t>(run->height)};
    addLevelCounts(run->luma, static_cast<std::size_t>(run->width), all, run->histogram);
  }
  run->globalThreshold = otsuThreshold(run->histogram, static_cast<int>(run->pixels));
}

// A fresh copy of the table, stretched by the levels when they are not the
// full range; the global threshold goes through the same map.
void prepareToneTable(Run* run, int black, int white) {
  std::memcpy(run->table, BaseToneTable, kToneTableBytes);
  if (black == 0 && white == 255) return;
  unsigned char map[256];
  buildLevelsMap(black, white, map);
  applyLevelsMap(map, run->table, kToneTableBytes);
  run->globalThreshold = map[run->globalThreshold];
}

void fillGrid(Run* run) {
  if (surveyed(*run)) {
    writeSurveyedGrid(run->survey, run->globalThreshold, run->grid);
  } else {
    fillThresholdGrid(run->luma, run->width, run->height, run->globalThreshold, run->grid, run->workers);
  }
  releaseTileSurvey(&run->survey);
}

int groupThreads(const Run& run) {
  if (run.ownThreads) return givenThreadCount(run.height, run.pixels, run.processors);
  chooseThreadCount(run.height, run.processors);
  return runThreadCount(run.pixels);
}

// The steps of a run, in order. The grey plane, the tone surface and the grid
// are needed: without one the run ends with 1 and the image as it was.
int mapImage(Run* run) {
  run->luma = static_cast<unsigned char*>(take(run, EngineBuffer::LumaPlane, run->pixels));
  if (run->luma == nullptr) return finish(run, 1);
  // Started once for every step of the run, joined on every way out of it;
  // as many as the picture's size is worth (runThreadCount).
  const RowWorkersScope workers(groupThreads(*run));
  run->workers = workers.group;
  choosePaths(run);

  int black = 0, white = 255;
  greyPlaneAndLevels(run, &black, &white);
  findGlobalThreshold(run);
  prepareToneTable(run, black, white);

  run->surface = static_cast<unsigned char*>(take(run, EngineBuffer::ToneSurface, kToneSurfaceBytes));
  if (run->surface == nullptr) return finish(run, 1);
  buildToneSurface(run->table, run->surface, run->workers);

  const int gridCols = bandCount(run->width), gridRows = bandCount(run->height);
  run->grid = static_cast<unsigned char*>(
      take(run, EngineBuffer::ThresholdGrid, static_cast<std::size_t>(gridCols) * static_cast<std::size_t>(gridRows)));
  if (run->grid == nullptr) return finish(run, 1);
  fillGrid(run);
  // The grey values are spent: their plane is the smoothing's scratch.
  if (!smoothingScratchFits(run->luma, run->width, run->height)) return finish(run, 1);
  boxSmoothGrid(run->grid, gridCols, gridRows, reinterpret_cast<std::int32_t*>(run->luma));
  releaseBuffer(run->luma);
  run->luma = nullptr;

  applyToneSurfaceFromGrid(run->surface, run->work, run->grid, gridCols, gridRows, run->width, run->height,
                           run->workers);
  return finish(run, 0);
}

}  // namespace

namespace {

int startRun(unsigned char* work, int width, int height, int processors, bool ownThreads, EngineBufferSource buffers) {
  // A std::size_t may be 32 bits wide, so even the pixel count is checked.
  std::size_t pixels = 0;
  if (width < 0 || height < 0 ||
      !checkedProduct(static_cast<std::size_t>(width), static_cast<std::size_t>(height), &pixels) ||
      pixels > kMaxPixels) {
    return 1;
  }
  if (pixels == 0) {
    if (!ownThreads) chooseThreadCount(height, processors);  // an empty run still leaves its thread count behind
    return 0;
  }
  Run run;
  run.work = work;
  run.width = width;
  run.height = height;
  run.pixels = pixels;
  run.processors = processors;
  run.ownThreads = ownThreads;
  run.buffers = buffers;
  return mapImage(&run);
}

}  // namespace

int adaptiveToneMap(unsigned char* work, int width, int height, int processors, EngineBufferSource buffers) {
  return startRun(work, width, height, processors, false, buffers);
}

int adaptiveToneMapOnThreads(unsigned char* work, int width, int height, int threads, EngineBufferSource buffers) {
  return startRun(work, width, height, threads, true, buffers);
}
