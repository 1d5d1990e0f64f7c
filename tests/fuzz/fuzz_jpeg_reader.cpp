// libFuzzer target: the JPEG reader on any bytes.
#include "imagefiles/file_support.h"
#include "imagefiles/jpeg_file.h"
#include "tests/fuzz/fuzz_input.h"

// A bit every 8 blocks of arithmetic coding: 64 blocks a byte, each 64 pixels and 128 bytes of coefficients.
constexpr std::uint64_t kMultiple = std::uint64_t{1} << 18;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = fuzzInputPath("jpg");
  if (!writeFuzzInput(path, data, size)) return 0;
  File file(std::fopen(path.c_str(), "rb"));
  ImageFile image;
  std::string error;
  if (!file) return 0;
  const std::int64_t start = startHeapWatch();
  const bool read = readJpegFile(file.get(), path, fuzzReadOptions(), image, error);
  checkHeapFollowsData(start, size, kMultiple, read ? image.pixels.capacity() : 0, "JPEG");
  return 0;
}
