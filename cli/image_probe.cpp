// Header sizes of PNG, JPEG and TIFF (see image_probe.h). PNG and JPEG are read
// by hand (the size sits in the first bytes or the first frame marker); TIFF
// through libtiff, which reads only the first directory on opening.
#include "cli/image_probe.h"

#include <cstdio>
#include <memory>

#include <tiffio.h>

#include "imagefiles/image_files.h"

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::uint32_t bigEndian(const unsigned char* p, int bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | p[i];
  return value;
}

std::uint64_t pngPixels(std::FILE* file) {
  unsigned char head[24];
  if (std::fread(head, 1, sizeof head, file) != sizeof head) return 0;
  return std::uint64_t{bigEndian(head + 16, 4)} * bigEndian(head + 20, 4);
}

bool isFrameMarker(int marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Walks the segments up to the first frame header (SOFn), which gives height and width.
std::uint64_t jpegPixels(std::FILE* file) {
  std::fseek(file, 2, SEEK_SET);
  for (int segments = 0; segments < 4096; ++segments) {
    unsigned char marker[4];
    if (std::fread(marker, 1, sizeof marker, file) != sizeof marker || marker[0] != 0xFF) return 0;
    const std::uint32_t length = bigEndian(marker + 2, 2);
    if (isFrameMarker(marker[1])) {
      unsigned char frame[5];
      if (std::fread(frame, 1, sizeof frame, file) != sizeof frame) return 0;
      return std::uint64_t{bigEndian(frame + 1, 2)} * bigEndian(frame + 3, 2);
    }
    if (length < 2 || std::fseek(file, static_cast<long>(length) - 2, SEEK_CUR) != 0) return 0;
  }
  return 0;
}

std::uint64_t tiffPixels(const std::string& path) {
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  if (!tiff) return 0;
  std::uint32_t width = 0, height = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  TIFFClose(tiff);
  return std::uint64_t{width} * height;
}

}  // namespace

std::uint64_t declaredPixels(const std::string& path) {
  // Only a regular file gets this far: sniffing refuses a FIFO, whose opening would block.
  const ImageKind kind = sniffImageKind(path);
  if (kind == ImageKind::Unknown) return 0;
  if (kind == ImageKind::Tiff) return tiffPixels(path);
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) return 0;
  if (kind == ImageKind::Png) return pngPixels(file.get());
  if (kind == ImageKind::Jpeg) return jpegPixels(file.get());
  return 0;
}
