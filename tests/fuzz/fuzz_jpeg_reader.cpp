// libFuzzer target: the JPEG reader on any bytes.
#include "imagefiles/file_support.h"
#include "imagefiles/jpeg_file.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = fuzzInputPath("jpg");
  if (!writeFuzzInput(path, data, size)) return 0;
  File file(std::fopen(path.c_str(), "rb"));
  ImageFile image;
  std::string error;
  if (file) readJpegFile(file.get(), path, fuzzReadOptions(), image, error);
  return 0;
}
