// libFuzzer target: the TIFF reader on any bytes, every page of them (a few at
// most, so that a long chain of tiny directories is not all the fuzzer does).
#include <algorithm>

#include "imagefiles/tiff_file.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = fuzzInputPath("tif");
  if (!writeFuzzInput(path, data, size)) return 0;
  const std::uint32_t pages = std::max<std::uint32_t>(1, std::min<std::uint32_t>(countTiffPages(path), 4));
  ReadOptions options = fuzzReadOptions();
  for (options.page = 0; options.page < pages; ++options.page) {
    ImageFile image;
    std::string error;
    readTiffFile(path, options, image, error);
  }
  return 0;
}
