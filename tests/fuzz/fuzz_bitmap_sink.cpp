// libFuzzer target: the PNG and JPEG readers decoding straight into a bitmap of
// the caller's, as the command's rows go into the host's bitmap: a block of
// exactly the picture's rows, taken when the reader asks, so that a row asked
// or written past the picture, or a band filled that was never asked for, is
// caught (AddressSanitizer sees a write past the block).
#include <cstdlib>
#include <vector>

#include "imagefiles/file_support.h"
#include "imagefiles/jpeg_file.h"
#include "imagefiles/png_file.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

// Larger pictures are left to the readers' own buffers (the sink may refuse).
constexpr std::size_t kLargestBitmap = std::size_t{64} << 20;

struct ExactBitmap {
  std::uint8_t* block = nullptr;
  std::size_t rowBytes = 0;
  std::uint32_t height = 0;
  std::uint32_t askedUpTo = 0;  // rows handed out so far: [0, askedUpTo)
};

bool takes(void* context, const ImageFile& image) noexcept {
  auto& bitmap = *static_cast<ExactBitmap*>(context);
  const std::size_t rowBytes = rowBytesOf(image);
  if (bitmap.block || rowBytes == 0 || image.height == 0 || rowBytes > kLargestBitmap / image.height) return false;
  bitmap.block = static_cast<std::uint8_t*>(std::malloc(rowBytes * image.height));
  bitmap.rowBytes = rowBytes;
  bitmap.height = image.height;
  return bitmap.block != nullptr;
}

std::uint8_t* rows(void* context, const ImageFile& image, std::uint32_t first, std::uint32_t count,
                   std::size_t* stride) noexcept {
  auto& bitmap = *static_cast<ExactBitmap*>(context);
  if (!bitmap.block || image.height != bitmap.height || rowBytesOf(image) != bitmap.rowBytes || count == 0 ||
      first > bitmap.height || count > bitmap.height - first)
    std::abort();
  if (first + count > bitmap.askedUpTo) bitmap.askedUpTo = first + count;
  *stride = bitmap.rowBytes;
  return bitmap.block + first * bitmap.rowBytes;
}

void filled(void* context, const ImageFile&, std::uint32_t first, std::uint32_t count) noexcept {
  const auto& bitmap = *static_cast<ExactBitmap*>(context);
  if (first > bitmap.askedUpTo || count > bitmap.askedUpTo - first) std::abort();  // rows never handed out
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const bool png = size >= 1 && data[0] == 0x89;
  const std::string& path = fuzzInputPath(png ? "sink.png" : "sink.jpg");
  if (!writeFuzzInput(path, data, size)) return 0;
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) return 0;
  ExactBitmap bitmap;
  ReadOptions options = fuzzReadOptions();
  options.sink = RowSink{takes, rows, filled, &bitmap};
  ImageFile image;
  std::string error;
  if (png) {
    readPngFile(file.get(), path, options, image, error);
  } else {
    readJpegFile(file.get(), path, options, image, error);
  }
  std::free(bitmap.block);
  return 0;
}
