// libFuzzer target: the TIFF reader on any bytes.
#include "imagefiles/tiff_file.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = fuzzInputPath("tif");
  if (!writeFuzzInput(path, data, size)) return 0;
  ImageFile image;
  std::string error;
  readTiffFile(path, fuzzReadOptions(), image, error);
  return 0;
}
