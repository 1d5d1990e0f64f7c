// Image files by kind (see image_files.h): the kind is sniffed from the first
// bytes, then the file goes to its format's reader.
#include "imagefiles/image_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include <jpeglib.h>
#include <png.h>

#include "hostkit/checked_size.h"
#include "imagefiles/file_names.h"
#include "imagefiles/file_support.h"
#include "imagefiles/jpeg_file.h"
#include "imagefiles/png_file.h"
#include "imagefiles/tiff_file.h"

namespace {

ImageKind sniffOpened(std::FILE* file) {
  unsigned char head[8] = {};
  const std::size_t got = std::fread(head, 1, sizeof head, file);
  std::rewind(file);
  if (got < 4) return ImageKind::Unknown;
  static const unsigned char pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (got == sizeof head && std::memcmp(head, pngSignature, sizeof pngSignature) == 0) return ImageKind::Png;
  if (head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return ImageKind::Jpeg;
  // Classic TIFF is version 42, BigTIFF 43.
  const bool little = head[0] == 'I' && head[1] == 'I' && head[3] == 0 && (head[2] == 42 || head[2] == 43);
  const bool big = head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43);
  if (little || big) return ImageKind::Tiff;
  return ImageKind::Unknown;
}

bool readOpened(std::FILE* file, const std::string& path, ImageKind kind, const ReadOptions& options, ImageFile& image,
                std::string& error) {
  return kind == ImageKind::Png ? readPngFile(file, path, options, image, error)
                                : readJpegFile(file, path, options, image, error);
}

bool writeOpened(const std::string& path, ImageKind kind, const ImageFile& image, const WriteOptions& options,
                 std::string& error) {
  File file;
  if (!openFile(path, "wb", file, error)) return false;
  bool ok = kind == ImageKind::Png ? writePngFile(file.get(), path, image, options, error)
                                   : writeJpegFile(file.get(), path, image, options, error);
  if (ok && (std::fflush(file.get()) != 0 || std::ferror(file.get()))) {
    error = "cannot write " + quoted(path) + ": " + std::strerror(errno);
    ok = false;
  }
  return ok;
}

}  // namespace

ImageKind sniffImageKind(const std::string& path) {
  File file;
  std::uint64_t size = 0;
  std::string ignored;
  return openRegularFile(path, file, size, ignored) ? sniffOpened(file.get()) : ImageKind::Unknown;
}

ImageKind kindForExtension(const std::string& path) {
  const std::string ext = lowerExtension(path);
  if (ext == "png") return ImageKind::Png;
  if (ext == "jpg" || ext == "jpeg" || ext == "jpe" || ext == "jfif") return ImageKind::Jpeg;
  if (ext == "tif" || ext == "tiff") return ImageKind::Tiff;
  return ImageKind::Unknown;
}

const char* knownExtensions() { return ".png, .jpg, .jpeg, .jpe, .jfif, .tif or .tiff"; }

std::uint32_t largestSide(ImageKind kind) {
  switch (kind) {
    case ImageKind::Jpeg: return JPEG_MAX_DIMENSION;
    case ImageKind::Png: return PNG_UINT_31_MAX;
    default: return UINT32_MAX;
  }
}

bool kindHoldsAlpha(ImageKind kind) { return kind == ImageKind::Png || kind == ImageKind::Tiff; }

const char* extensionOf(ImageKind kind) {
  switch (kind) {
    case ImageKind::Jpeg: return "jpg";
    case ImageKind::Tiff: return "tif";
    default: return "png";
  }
}

bool readImageFile(const std::string& path, const ReadOptions& options, ImageFile& image, ImageKind& kind,
                   std::string& error) {
  image = ImageFile();
  File file;
  std::uint64_t size = 0;
  if (!openRegularFile(path, file, size, error)) return false;
  kind = sniffOpened(file.get());
  switch (kind) {
    case ImageKind::Png:
    case ImageKind::Jpeg: return readOpened(file.get(), path, kind, options, image, error);
    case ImageKind::Tiff: file.reset(); return readTiffFile(path, options, image, error);
    default: break;
  }
  error = quoted(path) + " is not a PNG, JPEG or TIFF file";
  return false;
}

bool readImageFile(const std::string& path, ImageFile& image, std::string& error) {
  ImageKind kind = ImageKind::Unknown;
  return readImageFile(path, ReadOptions(), image, kind, error);
}

bool writeImageFile(const std::string& path, const ImageFile& image, int quality, std::string& error) {
  const ImageKind kind = kindForExtension(path);
  if (kind == ImageKind::Unknown) {
    error = "cannot write " + quoted(path) + ": the name must end in " + knownExtensions();
    return false;
  }
  WriteOptions options;
  options.quality = quality;
  return writeImageAs(path, kind, image, options, error);
}

bool writeImageAs(const std::string& path, ImageKind kind, const ImageFile& image, const WriteOptions& options,
                  std::string& error) {
  if (kind == ImageKind::Unknown) {
    error = "cannot write " + quoted(path) + ": no image kind chosen";
    return false;
  }
  if (!kindHoldsAlpha(kind) && (image.channels == 2 || image.channels == 4)) {
    error = "cannot write " + quoted(path) + ": JPEG holds no alpha channel";
    return false;
  }
  if (kind == ImageKind::Tiff) return writeTiffPages(path, std::vector<ImageFile>{image}, options, error);
  return writeOpened(path, kind, image, options, error);
}

std::uint32_t countImagePages(const std::string& path) {
  return sniffImageKind(path) == ImageKind::Tiff ? countTiffPages(path) : 1;
}

bool writeImagePages(const std::string& path, ImageKind kind, const std::vector<ImageFile>& pages,
                     const WriteOptions& options, std::string& error) {
  if (pages.empty()) {
    error = "cannot write " + quoted(path) + ": no pages";
    return false;
  }
  if (kind != ImageKind::Tiff || pages.size() == 1) return writeImageAs(path, kind, pages.front(), options, error);
  for (const ImageFile& page : pages)
    if (page.channels < 1 || page.channels > 4) {
      error = "cannot write " + quoted(path) + ": a page has no usable layout";
      return false;
    }
  return writeTiffPages(path, pages, options, error);
}

ImageFile blankLike(const ImageFile& image, int channels) {
  ImageFile out;
  out.width = image.width;
  out.height = image.height;
  out.channels = channels;
  out.sourceBitDepth = image.sourceBitDepth;
  out.iccProfile = image.iccProfile;
  out.dpiX = image.dpiX;
  out.dpiY = image.dpiY;
  out.storage = image.storage;
  out.pngColour = image.pngColour;
  std::size_t bytes = 0;
  // The image exists, so its own size fits; a wider layout is checked.
  if (!pixelBufferBytes(image.width, image.height, channels, bytes)) throw std::bad_alloc();
  out.pixels.resize(bytes);
  return out;
}

ImageFile toRgb(const ImageFile& image) {
  ImageFile out = blankLike(image, 3);
  const std::size_t pixels = out.pixels.size() / 3;
  const int colourSamples = image.channels >= 3 ? 3 : 1;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* in = image.pixels.data() + i * image.channels;
    for (int c = 0; c < 3; ++c) out.pixels[i * 3 + c] = in[colourSamples == 3 ? c : 0];
  }
  return out;
}
