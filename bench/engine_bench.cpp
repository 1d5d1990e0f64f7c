// Benchmarks of the tone-mapping engine: the whole call and each stage, in
// pixels per second, beside a plain copy of the same WorkImage bytes into fresh
// memory as the baseline a ratio is read against.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#if defined(__linux__)
#  include <sys/mman.h>
#endif
#include <vector>

#include "bench/bench_images.h"
#include "engine/adaptive_tone_map.h"
#include "engine/histogram_stats.h"
#include "engine/parallel_rows.h"
#include "engine/pixel_passes.h"
#include "engine/resample_bilinear.h"
#include "engine/thread_count.h"
#include "engine/threshold_grid.h"
#include "engine/tile_survey.h"
#include "engine/tone_surface.h"
#include "engine/tone_table.h"
#include "platform/processors.h"

namespace {

// Call it after the timing loop, when the iteration count is final. The rate counter multiplies
// pixels by iterations and divides by the time, and kInvert turns that into seconds per pixel: 24
// million pixels in 43.2 ms print as 1.8ns.
void reportPixels(benchmark::State& state, const BenchImage& image) {
  const auto pixels = static_cast<std::int64_t>(image.pixelCount());
  state.SetItemsProcessed(state.iterations() * pixels);
  state.counters["MP"] = static_cast<double>(pixels) / 1e6;
  // Seconds per pixel, printed with its SI prefix (for example 1.8ns).
  state.counters["time/px"] = benchmark::Counter(
      static_cast<double>(pixels), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Prepares the grey plane for stages that start from it, outside their timing loops. Its own
// worker group ends on return, before the caller opens the one its loop uses.
std::vector<unsigned char> lumaOf(const BenchImage& image) {
  std::vector<unsigned char> luma(image.pixelCount());
  // The choice has to come before processThreadCount(), which hands back the number chosen here
  // for this height and processor count.
  chooseThreadCount(image.height, processorsOfThisProcess());
  const RowWorkersScope workers(processThreadCount());
  buildLuma(image.pixels.data(), luma.data(), image.width, image.height, workers.group);
  return luma;
}

// Memory the process has never touched, whatever its size: malloc would hand
// back the block freed by the previous iteration once glibc has raised its
// mapping threshold (it does so for blocks up to 32 MB).
unsigned char* freshBlock(std::size_t bytes) {
#if defined(__linux__)
  // An anonymous private mapping gets its zeroed pages on first touch, so the page faults fall
  // into the copy that is being timed.
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap reports failure as MAP_FAILED, not as null; turning it into null gives both branches the
  // same failure value.
  return block == MAP_FAILED ? nullptr : static_cast<unsigned char*>(block);
#else
  // Here a block freed by the previous iteration may come back with its pages already present, so
  // the baseline can leave out the page faults.
  return static_cast<unsigned char*>(std::malloc(bytes));
#endif
}

// Has to mirror the branch freshBlock took: munmap needs the same length that was mapped, while
// free needs only the pointer.
void releaseFreshBlock(unsigned char* block, std::size_t bytes) {
#if defined(__linux__)
  munmap(block, bytes);
#else
  (void)bytes;
  std::free(block);
#endif
}

// Mapping, page faults, copying and unmapping are all inside the timed region, so the baseline is
// the cost of producing a new copy, not of memcpy alone.
void BM_MemcpyBaseline(benchmark::State& state) {
  const BenchImage& image = photoImage(static_cast<int>(state.range(0)));
  const std::size_t bytes = image.pixels.size();
  for (auto _ : state) {
    unsigned char* copy = freshBlock(bytes);
    std::memcpy(copy, image.pixels.data(), bytes);
    // Letting the pointer escape and then clobbering memory makes the compiler treat the copied
    // bytes as read; otherwise it could drop a copy nobody uses.
    benchmark::DoNotOptimize(copy);
    benchmark::ClobberMemory();
    releaseFreshBlock(copy, bytes);
  }
  reportPixels(state, image);
}

// The engine maps the pixels in place, so they are restored before each iteration with the clock
// stopped; without that, the second iteration would map an already mapped image. The vector's
// constructor has touched the buffer's pages beforehand, so unlike the baseline no first-touch
// cost of the image is counted.
void mapRepeatedly(benchmark::State& state, const BenchImage& image) {
  std::vector<unsigned char> work(image.pixels.size());
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(work.data(), image.pixels.data(), work.size());
    state.ResumeTiming();
    benchmark::DoNotOptimize(adaptiveToneMap(work.data(), image.width, image.height, processorsOfThisProcess()));
  }
  reportPixels(state, image);
}

void BM_AdaptiveToneMap(benchmark::State& state) { mapRepeatedly(state, photoImage(static_cast<int>(state.range(0)))); }

void BM_AdaptiveToneMapScan(benchmark::State& state) {
  mapRepeatedly(state, scanImage(static_cast<int>(state.range(0))));
}

void BM_ChannelLevelsScan(benchmark::State& state) {
  const BenchImage& image = scanImage(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Reset in each iteration so that none starts from the levels the previous one found. Their
    // sum is passed on below to keep both results in use.
    int black = 0, white = 255;
    channelLevels(image.pixels.data(), image.width, image.height, &black, &white);
    benchmark::DoNotOptimize(black + white);
  }
  reportPixels(state, image);
}

// The thread count of a run on the image. The parallel stages below run on a
// group of workers held open for all their iterations, as the steps of a run
// share one, so each is timed without the starting of threads.
int runThreads(const BenchImage& image) {
  chooseThreadCount(image.height, processorsOfThisProcess());
  return processThreadCount();
}

void BM_BuildLuma(benchmark::State& state) {
  const BenchImage& image = photoImage(static_cast<int>(state.range(0)));
  // Allocated and zero-filled before the loop, so the time covers filling the plane but not the
  // first touch of its pages.
  std::vector<unsigned char> luma(image.pixelCount());
  chooseThreadCount(image.height, processorsOfThisProcess());
  const RowWorkersScope workers(runThreads(image));
  for (auto _ : state) {
    buildLuma(image.pixels.data(), luma.data(), image.width, image.height, workers.group);
    benchmark::ClobberMemory();
  }
  reportPixels(state, image);
}

void BM_ChannelLevels(benchmark::State& state) {
  const BenchImage& image = photoImage(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    int black = 0, white = 255;
    channelLevels(image.pixels.data(), image.width, image.height, &black, &white);
    benchmark::DoNotOptimize(black + white);
  }
  reportPixels(state, image);
}

// The global histogram and every tile's threshold from the grey plane.
void BM_SurveyTiles(benchmark::State& state) {
  const BenchImage& image = photoImage(static_cast<int>(state.range(0)));
  const std::vector<unsigned char> luma = lumaOf(image);
  const RowWorkersScope workers(runThreads(image));
  for (auto _ : state) {
    std::uint32_t histogram[256];
    TileSurvey survey;
    // Reserving and releasing the survey's scratch are timed as part of the stage. The order
    // matters: reserve, survey, then take the global threshold from the histogram that surveyTiles
    // filled, and release once per iteration to match the reserve.
    benchmark::DoNotOptimize(reserveTileSurvey(image.width, image.height, workers.group, heapBuffers(), &survey));
    surveyTiles(luma.data(), image.width, image.height, workers.group, histogram, &survey);
    benchmark::DoNotOptimize(otsuThreshold(histogram, static_cast<int>(image.pixelCount())));
    releaseTileSurvey(&survey);
  }
  reportPixels(state, image);
}

// The same by counting every tile on its own, as when the survey's scratch is refused.
void BM_FillThresholdGridDirect(benchmark::State& state) {
  const BenchImage& image = photoImage(static_cast<int>(state.range(0)));
  const std::vector<unsigned char> luma = lumaOf(image);
  // One byte per tile. The cast comes first so that the product is computed in size_t rather than
  // int.
  std::vector<unsigned char> grid(static_cast<std::size_t>(bandCount(image.width)) * bandCount(image.height));
  const RowWorkersScope workers(runThreads(image));
  for (auto _ : state) {
    fillThresholdGrid(luma.data(), image.width, image.height, 128, grid.data(), workers.group);
    benchmark::ClobberMemory();
  }
  reportPixels(state, image);
}

void BM_ResampleThresholdMap(benchmark::State& state) {
  const BenchImage& image = photoImage(static_cast<int>(state.range(0)));
  const int cols = bandCount(image.width), rows = bandCount(image.height);
  std::vector<unsigned char> grid(static_cast<std::size_t>(cols) * rows), map(image.pixelCount());
  // A repeatable uneven grid: 60, 97, 134, 171, 88 and so on. The remainder keeps values within 60
  // to 179, so they fit a byte, and as 37 and 120 share no factor, any 120 consecutive tiles hold
  // 120 different values.
  for (std::size_t i = 0; i < grid.size(); ++i) grid[i] = static_cast<unsigned char>(60 + (i * 37) % 120);
  for (auto _ : state) {
    resampleBilinear(grid.data(), cols, rows, map.data(), image.width, image.height);
    benchmark::ClobberMemory();
  }
  reportPixels(state, image);
}

void BM_ApplyToneSurface(benchmark::State& state) {
  const BenchImage& image = photoImage(static_cast<int>(state.range(0)));
  // The pass writes into the pixels, so it gets a copy; the bench image itself is shared with the
  // other benchmarks. The grey plane serves as the threshold map, which also needs one byte per
  // pixel.
  std::vector<unsigned char> work = image.pixels, thresholds = lumaOf(image);
  std::vector<unsigned char> surface(kToneSurfaceBytes);
  buildToneSurface(BaseToneTable, surface.data());
  chooseThreadCount(image.height, processorsOfThisProcess());
  const RowWorkersScope workers(runThreads(image));
  for (auto _ : state) {
    applyToneSurface(surface.data(), work.data(), thresholds.data(), image.width, image.height, workers.group);
    benchmark::ClobberMemory();
  }
  reportPixels(state, image);
}

// The driver's grey-plane pass: the plane and the threads' level counts at once.
void BM_BuildLumaCountingLevels(benchmark::State& state) {
  const BenchImage& image = photoImage(static_cast<int>(state.range(0)));
  std::vector<unsigned char> luma(image.pixelCount());
  chooseThreadCount(image.height, processorsOfThisProcess());
  // One set of counts per share of rows. The number of shares follows from the thread count, so
  // the count must be chosen before this line; runThreads below repeats the choice with the same
  // arguments, which keeps the group in step with the array.
  std::vector<WalkedBins> parts(static_cast<std::size_t>(rowShareCount(image.height, processThreadCount())));
  const RowWorkersScope workers(runThreads(image));
  for (auto _ : state) {
    buildLumaCountingLevels(image.pixels.data(), luma.data(), image.width, image.height, workers.group, parts.data());
    benchmark::ClobberMemory();
  }
  reportPixels(state, image);
}

// The driver's final pass: each pixel's threshold resampled from the grid as it goes.
void BM_ApplyToneSurfaceFromGrid(benchmark::State& state) {
  const BenchImage& image = photoImage(static_cast<int>(state.range(0)));
  const int cols = bandCount(image.width), rows = bandCount(image.height);
  std::vector<unsigned char> grid(static_cast<std::size_t>(cols) * rows), work = image.pixels;
  // The same pattern as in BM_ResampleThresholdMap, so this pass can be read against the separate
  // resampling and BM_ApplyToneSurface on equal grids.
  for (std::size_t i = 0; i < grid.size(); ++i) grid[i] = static_cast<unsigned char>(60 + (i * 37) % 120);
  std::vector<unsigned char> surface(kToneSurfaceBytes);
  buildToneSurface(BaseToneTable, surface.data());
  chooseThreadCount(image.height, processorsOfThisProcess());
  const RowWorkersScope workers(runThreads(image));
  for (auto _ : state) {
    applyToneSurfaceFromGrid(surface.data(), work.data(), grid.data(), cols, rows, image.width, image.height,
                             workers.group);
    benchmark::ClobberMemory();
  }
  reportPixels(state, image);
}

void BM_ToneSurface(benchmark::State& state) {
  std::vector<unsigned char> surface(kToneSurfaceBytes);
  for (auto _ : state) {
    buildToneSurface(BaseToneTable, surface.data());
    benchmark::ClobberMemory();
  }
  // No image is involved: the items per second are bytes of the surface, not pixels.
  state.SetItemsProcessed(state.iterations() * kToneSurfaceBytes);
}

void BM_BoxSmoothGrid(benchmark::State& state) {
  const BenchImage& image = photoImage(static_cast<int>(state.range(0)));
  const int cols = bandCount(image.width), rows = bandCount(image.height);
  std::vector<unsigned char> grid(static_cast<std::size_t>(cols) * rows);
  std::vector<std::int32_t> sums(grid.size());
  for (auto _ : state) {
    // Smoothing overwrites the grid, so it is refilled each time, and this refill is part of the
    // measured time. The values wrap at 256: tile 6 gets 222 and tile 7 gets 259 - 256 = 3.
    for (std::size_t i = 0; i < grid.size(); ++i) grid[i] = static_cast<unsigned char>(i * 37);
    boxSmoothGrid(grid.data(), cols, rows, sums.data());
    benchmark::DoNotOptimize(grid.data());
  }
  // Reported per pixel of the image although the work is per tile, so the figure can be set
  // directly beside those of the other stages.
  reportPixels(state, image);
}

// The spread of repetitions, beside the median that Google Benchmark reports.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double slowest(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

// Wall-clock time is what counts here, since the processor time of the calling thread would miss
// the work done by the other threads. The min and max rows appear only when the benchmark is run
// with repetitions.
void timed(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", fastest)->ComputeStatistics("max", slowest);
}

// 96 MP runs a fixed few iterations so that the whole binary stays within minutes.
void sizes(benchmark::internal::Benchmark* b) {
  timed(b);
  b->MinWarmUpTime(0.05);
  for (int mp : {1, 6, 24}) b->Arg(mp);
}
// Registered apart from the smaller sizes because a fixed iteration count applies to every
// argument of a registration, and Google Benchmark does not accept it together with a warm-up
// time.
void bigSize(benchmark::internal::Benchmark* b) {
  timed(b);
  b->Arg(96)->Iterations(4);
}
void oneSize(benchmark::internal::Benchmark* b) {
  timed(b);
  b->Arg(24);
}

}  // namespace

// Registers the function twice, once for each group of sizes. The last line has no semicolon; the
// place of use supplies it.
#define ENGINE_BENCHMARK(fn)   \
  BENCHMARK(fn)->Apply(sizes); \
  BENCHMARK(fn)->Apply(bigSize)

ENGINE_BENCHMARK(BM_MemcpyBaseline);
ENGINE_BENCHMARK(BM_AdaptiveToneMap);
BENCHMARK(BM_AdaptiveToneMapScan)->Apply(oneSize);
BENCHMARK(BM_ChannelLevelsScan)->Apply(oneSize);
ENGINE_BENCHMARK(BM_BuildLuma);
ENGINE_BENCHMARK(BM_ChannelLevels);
ENGINE_BENCHMARK(BM_SurveyTiles);
ENGINE_BENCHMARK(BM_FillThresholdGridDirect);
ENGINE_BENCHMARK(BM_ResampleThresholdMap);
ENGINE_BENCHMARK(BM_ApplyToneSurface);
ENGINE_BENCHMARK(BM_BuildLumaCountingLevels);
ENGINE_BENCHMARK(BM_ApplyToneSurfaceFromGrid);
ENGINE_BENCHMARK(BM_BoxSmoothGrid);
// Takes no size argument, so it bypasses the helpers above and keeps the library's default
// nanoseconds and processor time; buildToneSurface is given no worker group.
BENCHMARK(BM_ToneSurface)->ComputeStatistics("min", fastest)->ComputeStatistics("max", slowest);

BENCHMARK_MAIN();
