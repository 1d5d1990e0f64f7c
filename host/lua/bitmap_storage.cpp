/*
 * Makes and frees host bitmaps and carries pictures between them and image files. Loading a file
 * and making a sample both hand an ImageFile to bitmapFromImage, which allocates through
 * newHostBitmap and copies the rows in as RGB; saving first turns the bitmap back into an
 * ImageFile. A failure comes back as null or false with a message in the caller's buffer, and a
 * bitmap made here must end in destroyHostBitmap.
 */
#include "host/lua/bitmap_storage.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>

#include "host/sample_image.h"
#include "hostkit/checked_size.h"
#include "platform/kernel.h"
#include "platform/processors.h"

namespace {

// The buffer must hold kHostErrorSize bytes; longer text is cut and still null-terminated. The
// fixed format keeps a percent sign in a path literal.
void setError(char* error, const std::string& text) { std::snprintf(error, kHostErrorSize, "%s", text.c_str()); }

}  // namespace

BitmapBuffer* newHostBitmap(unsigned width, unsigned height, ImageFormat format, char* error) noexcept {
  const unsigned bpp = bytesPerPixel(format);
  if (bpp == 0) {
    setError(error, "unknown bitmap format " + std::to_string(static_cast<int>(format)) + " (1 grey, 2 RGBA, 3 RGB)");
    return nullptr;
  }
  // Keeps width * bpp, the row size passed below, within 32 bits: at 3 bytes a pixel the limit is
  // 1431655765 pixels. The zero test must come first, as this divides by bpp.
  if (width > 0xFFFFFFFFu / bpp) {
    setError(error, "bitmap too wide");
    return nullptr;
  }
  void* block = GlobalAlloc(GMEM_ZEROINIT, sizeof(BitmapBuffer));
  if (!block) {
    setError(error, "not enough memory for a bitmap");
    return nullptr;
  }
  try {
    // Placement new does not give the block back when the constructor throws, so each catch frees
    // it before reporting.
    return new (block) BitmapBuffer(width, height, width * bpp, format, 0, 0, nullptr, false);
  } catch (const std::bad_alloc&) {
    GlobalFree(block);
    char needed[48];
    // Multiplied as double, so sizes past 32 bits print correctly: 40000 x 40000 at 3 bytes gives
    // 4800.0 MB.
    std::snprintf(needed, sizeof needed, " (%.1f MB)", static_cast<double>(width) * height * bpp / 1e6);
    setError(error, "out of memory for a " + std::to_string(width) + "x" + std::to_string(height) + " bitmap" + needed);
    return nullptr;
  } catch (const std::exception& e) {
    GlobalFree(block);
    setError(error, std::string("cannot make a ") + std::to_string(width) + "x" + std::to_string(height) +
                        " bitmap: " + e.what());
    return nullptr;
  }
}

void destroyHostBitmap(BitmapBuffer* bitmap) noexcept {
  if (!bitmap) return;
  // The object was built inside a GlobalAlloc block, so its destructor is run by hand, before the
  // memory under it goes.
  bitmap->~BitmapBuffer();
  GlobalFree(bitmap);
}

namespace {

#if !defined(QUENTA_HAVE_IMAGE_FILES)
const char* const kNoImageFiles =
    "image files are not supported in the Windows build; make bitmaps with host.bitmap or host.frombytes";
#endif

// Row `y` of `image` as RGB: an RGB row as it is, grey spread to three channels, alpha dropped.
void copyRowAsRgb(const ImageFile& image, std::uint32_t y, unsigned char* to) {
  const std::size_t channels = static_cast<std::size_t>(image.channels);
  const std::uint8_t* from = image.pixels.data() + static_cast<std::size_t>(y) * image.width * channels;
  if (channels == 3) {
    std::memcpy(to, from, std::size_t{image.width} * 3);
    return;
  }
  // With one or two channels, sample 0 feeds all three outputs: grey 90 with alpha 255 becomes 90,
  // 90, 90.
  const bool grey = channels <= 2;
  for (std::uint32_t x = 0; x < image.width; ++x, from += channels, to += 3) {
    to[0] = from[0];
    to[1] = from[grey ? 0 : 1];
    to[2] = from[grey ? 0 : 2];
  }
}

}  // namespace

BitmapBuffer* bitmapFromImage(const ImageFile& file, char* error) noexcept {
  std::size_t bytes = 0;
  // copyRowAsRgb checks no bounds, so the pixel bytes must match the size exactly: 10 x 4 RGB
  // needs 120. The channel range is tested before the cast, which would make a negative count
  // huge.
  if (file.channels < 1 || file.channels > 4 ||
      !hostkit::checkedImageBytes(file.width, file.height, static_cast<std::uint64_t>(file.channels), &bytes) ||
      file.pixels.size() != bytes) {
    setError(error, "cannot convert the image: its pixels do not match its size");
    return nullptr;
  }
  BitmapBuffer* bitmap = newHostBitmap(file.width, file.height, IMAGE_RGB24, error);
  if (!bitmap) return nullptr;
  // Straight into the bitmap's rows: no RGB copy of the whole picture first.
  for (std::uint32_t y = 0; y < file.height; ++y) copyRowAsRgb(file, y, bitmap->row(y));
  // Rounds to the nearest whole number, 299.72 to 300; an unstated 0 stays 0.
  bitmap->dpi = static_cast<std::int32_t>(file.dpiX + 0.5);
  return bitmap;
}

BitmapBuffer* loadHostBitmap(const char* path, char* error) noexcept {
#if !defined(QUENTA_HAVE_IMAGE_FILES)
  (void)path;
  setError(error, kNoImageFiles);
  return nullptr;
#else
  try {
    ImageFile file;
    std::string why;
    if (!readImageFile(path, file, why)) {
      setError(error, why);
      return nullptr;
    }
    return bitmapFromImage(file, error);
  } catch (const std::exception& e) {
    setError(error, std::string("cannot read '") + path + "': " + e.what());
    return nullptr;
  }
#endif
}

BitmapBuffer* sampleHostBitmap(unsigned width, unsigned height, char* error) noexcept {
  try {
    return bitmapFromImage(makeSampleImage(width, height), error);
  } catch (const std::exception& e) {
    setError(error, std::string("cannot make the sample: ") + e.what());
    return nullptr;
  }
}

ImageFile imageFromBitmap(const BitmapBuffer& bitmap) {
  ImageFile image;
  image.width = bitmap.width;
  image.height = bitmap.height;
  image.channels = static_cast<int>(bytesPerPixel(bitmap.format));
  image.dpiX = image.dpiY = bitmap.dpi;
  const std::size_t rowBytes = std::size_t{bitmap.width} * image.channels;
  image.pixels.resize(rowBytes * bitmap.height);
  for (std::uint32_t y = 0; y < bitmap.height; ++y) {
    // Copying row by row packs the pixels, whatever spacing the bitmap's own rows have.
    std::memcpy(image.pixels.data() + y * rowBytes, bitmap.row(y), rowBytes);
  }
  return image;
}

bool saveHostBitmap(const BitmapBuffer& bitmap, const char* path, int quality, char* error) noexcept {
#if !defined(QUENTA_HAVE_IMAGE_FILES)
  (void)bitmap, (void)path, (void)quality;
  setError(error, kNoImageFiles);
  return false;
#else
  // imageFromBitmap allocates a second copy of all the pixels and may throw; in a noexcept
  // function that has to happen inside the try.
  try {
    std::string why;
    if (writeImageFile(path, imageFromBitmap(bitmap), quality, processorsOfThisProcess(), why)) return true;
    setError(error, why);
  } catch (const std::exception& e) {
    setError(error, std::string("cannot write '") + path + "': " + e.what());
  }
  return false;
#endif
}
