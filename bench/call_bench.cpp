// Benchmarks of the whole filter call as a host script makes it: a Lua state of
// the host, the real plug-in loaded from its library, and `Quenta(bitmap)` to
// the new bitmap. Beside it, on the same pixels in the same binary, the copies
// in and out on their own and, where OpenCV is installed, its CLAHE (clip 2,
// 8 x 8 tiles) on the lightness of YCrCb and of Lab, conversions in and out
// included: the yardstick the call is held against. Benchmark thread only.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <lua.hpp>

#include "LBitmap.h"
#include "bench/bench_images.h"
#include "host/lua/host_module.h"
#include "plugin/bitmap_exchange.h"

#if defined(QUENTA_BENCH_OPENCV)
#  include <opencv2/core.hpp>
#  include <opencv2/imgproc.hpp>
#endif

namespace {

void reportPixels(benchmark::State& state, const BenchImage& image) {
  const auto pixels = static_cast<std::int64_t>(image.pixelCount());
  state.SetItemsProcessed(state.iterations() * pixels);
  state.counters["MP"] = static_cast<double>(pixels) / 1e6;
  state.counters["cpus"] = cpusOfThisProcess();
  state.counters["time/px"] = benchmark::Counter(
      static_cast<double>(pixels), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The host's rows hold bytes 2, 1, 0 of a WorkImage pixel: the bench images are
// made in the engine's layout.
void fillRows(const BenchImage& image, BitmapBuffer* bitmap) {
  for (int r = 0; r < image.height; ++r) {
    const unsigned char* px = image.pixels.data() + 4 * static_cast<std::size_t>(r) * image.width;
    unsigned char* row = bitmap->row(static_cast<unsigned>(r));
    for (int c = 0; c < image.width; ++c, px += 4, row += 3) {
      row[0] = px[2];
      row[1] = px[1];
      row[2] = px[0];
    }
  }
}

int openSession(lua_State* L) {
  openHostEnvironment(L, QUENTA_PLUGIN_PATH);
  return 0;
}

// A host state with the plug-in and a source bitmap of the bench image in the
// global `source`; the call itself is compiled once into the registry.
struct HostCall {
  lua_State* L = nullptr;
  int call = LUA_NOREF;

  explicit HostCall(const BenchImage& image) {
    L = luaL_newstate();
    if (lua_cpcall(L, openSession, nullptr) != 0) {
      std::fprintf(stderr, "host state: %s\n", lua_tostring(L, -1));
      std::abort();
    }
    const char* setUp =
        "function CallBack(reply) end "
        "local host = require 'host' "
        "source = host.bitmap(...)";
    lua_settop(L, 0);
    luaL_loadstring(L, setUp);
    lua_pushinteger(L, image.width);
    lua_pushinteger(L, image.height);
    if (lua_pcall(L, 2, 0, 0) != 0) std::abort();
    lua_getglobal(L, "source");
    fillRows(image, static_cast<LBitmap*>(lua_touserdata(L, -1))->bitmap);
    lua_settop(L, 0);
    luaL_loadstring(L, "return Quenta(source)");
    call = luaL_ref(L, LUA_REGISTRYINDEX);
  }
  ~HostCall() { lua_close(L); }

  // One script call; the new bitmap is left on the stack.
  bool run() {
    lua_rawgeti(L, LUA_REGISTRYINDEX, call);
    return lua_pcall(L, 0, 1, 0) == 0 && lua_isuserdata(L, -1);
  }
  // Drops the result; the host's __gc destroys it.
  void release() {
    lua_settop(L, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
  }
};

HostCall& hostCall(const BenchImage& image) {
  static std::map<const BenchImage*, std::unique_ptr<HostCall>> calls;
  auto& call = calls[&image];
  if (!call) call = std::make_unique<HostCall>(image);
  return *call;
}

// User and system time of every thread of the process so far, in milliseconds.
double processCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Quenta(bitmap) to the new bitmap; dropping it afterwards is the host's work.
// Beside the time, the processor time of all threads per call (the workers'
// included, and the dropping of the result).
void BM_FullCall(benchmark::State& state) {
  const BenchImage& image = photoImage(static_cast<int>(state.range(0)));
  HostCall& call = hostCall(image);
  const double cpuBefore = processCpuMs();
  for (auto _ : state) {
    if (!call.run()) {
      state.SkipWithError("the filter gave no bitmap");
      break;
    }
    state.PauseTiming();
    call.release();
    state.ResumeTiming();
  }
  state.counters["cpu_ms/call"] = (processCpuMs() - cpuBefore) / static_cast<double>(state.iterations());
  reportPixels(state, image);
}

BitmapBuffer* sourceBitmap(const BenchImage& image) {
  static std::map<const BenchImage*, BitmapBuffer*> sources;
  BitmapBuffer*& source = sources[&image];
  if (!source) {
    source = new BitmapBuffer(static_cast<unsigned>(image.width), static_cast<unsigned>(image.height),
                              3u * static_cast<unsigned>(image.width), IMAGE_RGB24, 0, 0, nullptr, false);
    fillRows(image, source);
  }
  return source;
}

// The copy in alone: a fresh WorkImage filled from the host's rows.
void BM_CopyIn(benchmark::State& state) {
  const BenchImage& image = photoImage(static_cast<int>(state.range(0)));
  const BitmapBuffer* source = sourceBitmap(image);
  for (auto _ : state) {
    WorkImage work = readSourceBitmap(*source);
    benchmark::DoNotOptimize(work.get());
    state.PauseTiming();
    work.reset();
    state.ResumeTiming();
  }
  reportPixels(state, image);
}

// The result alone: a new bitmap built and filled from the WorkImage.
void BM_CopyOut(benchmark::State& state) {
  const BenchImage& image = photoImage(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    BitmapBuffer* result = createResultBitmap(image.pixels.data(), static_cast<std::uint32_t>(image.width),
                                              static_cast<std::uint32_t>(image.height), 0);
    benchmark::DoNotOptimize(result);
    state.PauseTiming();
    destroyResultBitmap(result);
    state.ResumeTiming();
  }
  reportPixels(state, image);
}

#if defined(QUENTA_BENCH_OPENCV)
const cv::Mat& rgbMat(const BenchImage& image) {
  static std::map<const BenchImage*, cv::Mat> mats;
  cv::Mat& mat = mats[&image];
  if (mat.empty()) {
    mat.create(image.height, image.width, CV_8UC3);
    const BitmapBuffer* source = sourceBitmap(image);
    for (int r = 0; r < image.height; ++r) {
      std::memcpy(mat.ptr(r), source->row(static_cast<unsigned>(r)), 3 * static_cast<std::size_t>(image.width));
    }
  }
  return mat;
}

// CLAHE on channel 0 of the colour space `to`, back with `back`, into a new image.
void claheRoundTrip(benchmark::State& state, int to, int back) {
  const BenchImage& image = photoImage(static_cast<int>(state.range(0)));
  const cv::Mat& rgb = rgbMat(image);
  cv::setNumThreads(cpusOfThisProcess());
  cv::Ptr<cv::CLAHE> clahe = cv::createCLAHE(2.0, cv::Size(8, 8));
  for (auto _ : state) {
    cv::Mat result;
    {
      cv::Mat converted, lightness;
      cv::cvtColor(rgb, converted, to);
      cv::extractChannel(converted, lightness, 0);
      clahe->apply(lightness, lightness);
      cv::insertChannel(lightness, converted, 0);
      cv::cvtColor(converted, result, back);
    }
    benchmark::DoNotOptimize(result.data);
    state.PauseTiming();
    result.release();
    state.ResumeTiming();
  }
  reportPixels(state, image);
}

void BM_OpenCvClaheYCrCb(benchmark::State& state) { claheRoundTrip(state, cv::COLOR_RGB2YCrCb, cv::COLOR_YCrCb2RGB); }
void BM_OpenCvClaheLab(benchmark::State& state) { claheRoundTrip(state, cv::COLOR_RGB2Lab, cv::COLOR_Lab2RGB); }
#endif

// The resident-set high-water mark of one call beyond what the process held
// before it, read from the kernel's counters (Linux: clear_refs resets it).
long residentKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, n, field) == 0) return std::stol(line.substr(n));
  }
  return -1;
}

void BM_PeakMemoryOfCall(benchmark::State& state) {
  const BenchImage& image = photoImage(static_cast<int>(state.range(0)));
  HostCall& call = hostCall(image);
  double peakMiB = 0, sourceMiB = 3.0 * static_cast<double>(image.pixelCount()) / (1 << 20);
  for (auto _ : state) {
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = residentKiB("VmRSS:");
    if (!call.run()) {
      state.SkipWithError("the filter gave no bitmap");
      break;
    }
    const long peak = residentKiB("VmHWM:");
    peakMiB = static_cast<double>(peak - before) / 1024.0;
    call.release();
  }
  // Beyond the source, which the host already held: WorkImage, engine scratch, result.
  state.counters["peak_MiB"] = peakMiB;
  state.counters["source_MiB"] = sourceMiB;
  state.counters["MP"] = static_cast<double>(image.pixelCount()) / 1e6;
}

// The spread of repetitions, beside the median that Google Benchmark reports.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double slowest(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

void timed(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", fastest)->ComputeStatistics("max", slowest);
}

void sizes(benchmark::internal::Benchmark* b) {
  timed(b);
  b->MinWarmUpTime(0.05);
  for (int mp : {1, 6, 24}) b->Arg(mp);
}
void bigSize(benchmark::internal::Benchmark* b) {
  timed(b);
  b->Arg(96)->Iterations(4);
}

}  // namespace

BENCHMARK(BM_FullCall)->Apply(sizes);
BENCHMARK(BM_FullCall)->Apply(bigSize);
BENCHMARK(BM_CopyIn)->Apply(sizes);
BENCHMARK(BM_CopyOut)->Apply(sizes);
#if defined(QUENTA_BENCH_OPENCV)
BENCHMARK(BM_OpenCvClaheYCrCb)->Apply(sizes);
BENCHMARK(BM_OpenCvClaheYCrCb)->Apply(bigSize);
BENCHMARK(BM_OpenCvClaheLab)->Apply(sizes);
#endif
BENCHMARK(BM_PeakMemoryOfCall)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(24)->Arg(96);

BENCHMARK_MAIN();
