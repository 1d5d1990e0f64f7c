// Header sizes of PNG, JPEG and TIFF (see image_probe.h). PNG and JPEG are read
// by hand (the size sits in the first bytes or the first frame marker); TIFF
// through the image source, which walks the directory chain once.
#include "cli/image_probe.h"

#include <cstdio>
#include <memory>
#include <utility>

#include "imagefiles/image_source.h"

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

}  // namespace

std::uint64_t declaredPixels(const std::string& path) {
  // A FIFO is refused on opening, which would otherwise block.
  InputFile input;
  std::string ignored;
  if (!openInputFile(path, input, ignored)) return 0;
  const ImageKind kind = sniffInputKind(input);
  if (kind == ImageKind::Tiff) {
    ImageSource source;
    return openImageSource(std::move(input), source, ignored) ? largestPagePixels(source) : 0;
  }
  File file(openInputStream(input));
  if (!file) return 0;
  if (kind == ImageKind::Png) return pngPixels(file.get());
  if (kind == ImageKind::Jpeg) return jpegPixels(file.get());
  return 0;
}
