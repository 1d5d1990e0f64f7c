// Dispatch of image files by kind (see image_files.h).
#include "host/tools/image_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "host/tools/tiff_file.h"

namespace {

std::string quoted(const std::string& path) { return "'" + path + "'"; }

// The reasons a path is no image at all, said before a decoder says something vaguer.
bool checkPlainFile(const std::string& path, std::string& error) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    error = "cannot open " + quoted(path) + ": " + std::strerror(errno);
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    error = quoted(path) + " is a folder, not an image file";
    return false;
  }
  // Only a regular file is judged by its size; a pipe or device can report 0 and still deliver
  // data.
  if (S_ISREG(info.st_mode) && info.st_size == 0) {
    error = quoted(path) + " is empty";
    return false;
  }
  return true;
}

}  // namespace

bool readAnyImage(const std::string& path, ImageFile& image, ImageKind& kind, std::string& error) {
  if (!checkPlainFile(path, error)) return false;
  // Set before decoding, so the caller's kind is changed even when the read then fails.
  kind = sniffImageKind(path);
  switch (kind) {
    case ImageKind::Png:
    case ImageKind::Jpeg: return readImageFile(path, image, error);
    case ImageKind::Tiff: return readTiffFile(path, image, error);
    default: break;
  }
  // The kind alone does not say why it is unknown. Opening the file separates one that cannot be
  // read, which stat does not notice, from one with unsupported content.
  std::FILE* probe = std::fopen(path.c_str(), "rb");
  if (!probe) {
    error = "cannot open " + quoted(path) + ": " + std::strerror(errno);
    return false;
  }
  std::fclose(probe);
  error = quoted(path) + " is not a PNG, JPEG or TIFF file";
  return false;
}

bool writeImageOfKind(const std::string& path, ImageKind kind, const ImageFile& image, int quality,
                      std::string& error) {
  // TIFF takes no quality, so the value is ignored here; the other kinds pass it on to
  // writeImageAs.
  if (kind == ImageKind::Tiff) return writeTiffFile(path, image, error);
  return writeImageAs(path, kind, image, quality, error);
}

bool kindHoldsAlpha(ImageKind kind) { return kind == ImageKind::Png || kind == ImageKind::Tiff; }

// Any kind other than JPEG and TIFF gets "png", so the result is never null.
const char* extensionOf(ImageKind kind) {
  switch (kind) {
    case ImageKind::Jpeg: return "jpg";
    case ImageKind::Tiff: return "tif";
    default: return "png";
  }
}
