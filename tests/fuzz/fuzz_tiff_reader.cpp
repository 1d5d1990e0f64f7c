// libFuzzer target: the TIFF reader on any bytes, every page of them (a few at
// most, so that a long chain of tiny directories is not all the fuzzer does).
#include <algorithm>
#include <utility>

#include <tiffio.h>

#include "imagefiles/image_source.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

constexpr std::uint32_t kMostPages = 4;

// LZW gives at most about 2000 bytes from one, a 1-bit palette row 24 times as many as RGB.
constexpr std::uint64_t kMultiple = std::uint64_t{1} << 18;

// Fax coding spends as little as a bit on a blank row: a page of it may hold
// eight rows of its width (grey, a byte a pixel) for each byte of the file.
std::uint64_t faxMultiple(const std::string& path) {
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  if (!tiff) return 0;
  std::uint64_t multiple = 0;
  for (std::uint32_t page = 0; page < kMostPages; ++page) {
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint32_t width = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    const bool fax = compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTFAX3 ||
                     compression == COMPRESSION_CCITTFAX4 || compression == COMPRESSION_CCITTRLEW;
    if (fax) multiple = std::max(multiple, std::uint64_t{8} * width);
    if (!TIFFReadDirectory(tiff)) break;
  }
  TIFFClose(tiff);
  return multiple;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = fuzzInputPath("tif");
  if (!writeFuzzInput(path, data, size)) return 0;
  // Opened once and read page by page, as the command reads a file.
  InputFile file;
  ImageSource source;
  std::string error;
  const std::int64_t opening = startHeapWatch();
  const bool opened = openInputFile(path, file, error) && openImageSource(std::move(file), source, error);
  checkHeapFollowsData(opening, size, kMultiple, 0, "TIFF");
  if (!opened || source.kind != ImageKind::Tiff) return 0;
  const std::uint32_t pages = std::min<std::uint32_t>(pageCountOf(source), kMostPages);
  const std::uint64_t multiple = std::max(kMultiple, faxMultiple(path));
  ReadOptions options = fuzzReadOptions();
  options.threads = 3;                  // strips decoded on helpers, as the command reads them
  options.sixteenBits = size % 2 == 0;  // 16-bit samples kept (for PNG and TIFF outputs) or narrowed, by the input
  for (options.page = 0; options.page < pages; ++options.page) {
    ImageFile image;
    const std::int64_t start = startHeapWatch();
    const bool read = readImagePage(source, options, image, error);
    checkHeapFollowsData(start, size, multiple, read ? image.pixels.capacity() : 0, "TIFF");
  }
  return 0;
}
