// libFuzzer target: the JPEG XL reader on any bytes.
#include "imagefiles/input_file.h"
#include "imagefiles/jxl_file.h"
#include "tests/fuzz/fuzz_input.h"

// The whole file is held beside the pixels.
constexpr std::uint64_t kMultiple = 4;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = fuzzInputPath("jxl");
  if (!writeFuzzInput(path, data, size)) return 0;
  InputFile input;
  ImageFile image;
  std::string error;
  if (!openInputFile(path, input, error)) return 0;
  ReadOptions options = fuzzReadOptions();
  // libjxl takes the frame's buffers from its header, and the picture's rows
  // are given it whole: pictures up to 8 megapixels keep that within the
  // oracle's constant, so the oracle still sees the reader's own memory.
  options.maxPixels = 8000000;
  options.sixteenBits = size > 0 && (data[size - 1] & 1);  // both depths of deep samples
  const std::int64_t start = startHeapWatch();
  const bool read = readJxlFile(input, options, image, error);
  checkHeapFollowsData(start, size, kMultiple, read ? image.pixels.capacity() : 0, "JPEG XL");
  return 0;
}
