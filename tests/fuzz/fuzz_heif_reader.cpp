// libFuzzer target: the HEIF (HEIC and AVIF) reader on any bytes.
#include "imagefiles/heif_file.h"
#include "tests/fuzz/fuzz_input.h"

// The whole file is held beside the pixels, and libheif's index of its boxes.
constexpr std::uint64_t kMultiple = 4;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ReadOptions options = fuzzReadOptions();
  // libheif decodes the primary image whole (YCbCr planes, then RGB) from its
  // header's size, whatever the data holds: pictures up to 16 megapixels keep
  // that within the oracle's constant, so the oracle still sees the reader's own memory.
  options.maxPixels = 16000000;
  options.sixteenBits = size > 0 && (data[size - 1] & 1);  // both depths of deep samples
  fuzzWholeFileReader(data, size, "heif", options, readHeifFile, kMultiple, "HEIF");
  return 0;
}
