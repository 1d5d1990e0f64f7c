// libFuzzer target: the WebP reader on any bytes.
#include "imagefiles/webp_file.h"
#include "tests/fuzz/fuzz_input.h"

// The whole file is held beside the pixels, and the demuxer's index of it.
constexpr std::uint64_t kMultiple = 4;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ReadOptions options = fuzzReadOptions();
  // libwebp's lossless decoder takes 4 bytes a pixel of the picture from its
  // header, whatever the data holds: pictures up to 32 megapixels keep that
  // within the oracle's constant, so the oracle still sees the reader's own memory.
  options.maxPixels = 32000000;
  fuzzWholeFileReader(data, size, "webp", options, readWebpFile, kMultiple, "WebP");
  return 0;
}
