// libFuzzer target: the PNG reader on any bytes.
#include "imagefiles/file_support.h"
#include "imagefiles/png_file.h"
#include "tests/fuzz/fuzz_input.h"

// Deflate gives at most 1032 bytes from one, a 1-bit palette row 32 times as many at RGBA.
constexpr std::uint64_t kMultiple = std::uint64_t{1} << 17;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = fuzzInputPath("png");
  if (!writeFuzzInput(path, data, size)) return 0;
  File file(std::fopen(path.c_str(), "rb"));
  ImageFile image;
  std::string error;
  if (!file) return 0;
  const std::int64_t start = startHeapWatch();
  ReadOptions options = fuzzReadOptions();
  options.sixteenBits = size % 2 == 0;  // 16-bit samples kept (for PNG and TIFF outputs) or narrowed, by the input
  const bool read = readPngFile(file.get(), path, options, image, error);
  checkHeapFollowsData(start, size, kMultiple, read ? image.pixels.capacity() : 0, "PNG");
  return 0;
}
