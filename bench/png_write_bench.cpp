// PNG writing: every zlib level of the writer on a 24 MP photograph and a 24 MP
// scan, to a file in memory-backed /dev/shm when there is one, with the file's
// size as a counter; a plain write of the same bytes is the baseline. The
// comparison with libvips is bench/png-vs-vips, which uses the same pixels
// (written out by `--dump FOLDER`).
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/bench_images.h"
#include "imagefiles/image_files.h"

namespace {

constexpr int kMegapixels = 24;

ImageFile rgbOf(const BenchImage& image) {
  ImageFile file;
  file.width = static_cast<std::uint32_t>(image.width);
  file.height = static_cast<std::uint32_t>(image.height);
  file.channels = 3;
  file.pixels.resize(image.pixelCount() * 3);
  for (std::size_t i = 0; i < image.pixelCount(); ++i) std::memcpy(&file.pixels[i * 3], &image.pixels[i * 4], 3);
  return file;
}

const ImageFile& picture(int which) {
  static const ImageFile photo = rgbOf(photoImage(kMegapixels));
  static const ImageFile scan = rgbOf(scanImage(kMegapixels));
  return which == 0 ? photo : scan;
}

std::string target() {
  struct stat info {};
  return stat("/dev/shm", &info) == 0 ? "/dev/shm/quenta-bench.png" : "/tmp/quenta-bench.png";
}

double fileBytes(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<double>(info.st_size) : 0;
}

// Arguments: picture (0 photo, 1 scan), level (-1 the writer's default).
void BM_WritePng(benchmark::State& state) {
  const ImageFile& image = picture(static_cast<int>(state.range(0)));
  WriteOptions options;
  options.pngCompression = static_cast<int>(state.range(1));
  options.threads = cpusOfThisProcess();
  const std::string path = target();
  std::string error;
  for (auto _ : state) {
    if (!writeImageAs(path, ImageKind::Png, image, options, error)) state.SkipWithError(error.c_str());
  }
  state.counters["MB"] = fileBytes(path) / 1e6;
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(image.width) * image.height);
  state.SetLabel(state.range(0) == 0 ? "photo" : "scan");
  std::remove(path.c_str());
}

void BM_PlainWrite(benchmark::State& state) {
  const ImageFile& image = picture(static_cast<int>(state.range(0)));
  const std::string path = target();
  for (auto _ : state) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file || std::fwrite(image.pixels.data(), 1, image.pixels.size(), file) != image.pixels.size())
      state.SkipWithError("cannot write the baseline");
    if (file) std::fclose(file);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(image.width) * image.height);
  std::remove(path.c_str());
}

void levels(benchmark::internal::Benchmark* b) {
  for (int which : {0, 1})
    for (int level = -1; level <= 9; ++level) b->Args({which, level});
}

BENCHMARK(BM_PlainWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WritePng)->Apply(levels)->Unit(benchmark::kMillisecond)->UseRealTime();

// Writes the two pictures as binary PPM into `folder`, for other programs to compress.
int dump(const std::string& folder) {
  for (int which : {0, 1}) {
    const ImageFile& image = picture(which);
    const std::string path = folder + (which == 0 ? "/photo.ppm" : "/scan.ppm");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 1;
    std::fprintf(file, "P6\n%u %u\n255\n", image.width, image.height);
    const bool ok = std::fwrite(image.pixels.data(), 1, image.pixels.size(), file) == image.pixels.size();
    if (std::fclose(file) != 0 || !ok) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--dump") == 0) return dump(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
