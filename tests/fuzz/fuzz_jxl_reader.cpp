// libFuzzer target: the JPEG XL reader on any bytes.
#include "imagefiles/jxl_file.h"
#include "tests/fuzz/fuzz_input.h"

// The whole file is held beside the pixels.
constexpr std::uint64_t kMultiple = 4;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ReadOptions options = fuzzReadOptions();
  // libjxl takes the frame's buffers from its header, and the picture's rows
  // are given it whole: pictures up to 8 megapixels keep that within the
  // oracle's constant, so the oracle still sees the reader's own memory.
  options.maxPixels = 8000000;
  options.sixteenBits = size > 0 && (data[size - 1] & 1);  // both depths of deep samples
  fuzzWholeFileReader(data, size, "jxl", options, readJxlFile, kMultiple, "JPEG XL");
  return 0;
}
