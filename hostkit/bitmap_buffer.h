// The host's bitmap class. The plug-in reads width, height, format and dpi
// directly and uses only the constructor, Lock and the two Unlock variants; the
// rest serves the host. A bitmap owns its pixel rows. It also checks the row
// protocol (every successful Lock is followed by one Unlock of that very
// pointer before the next Lock), so tests can assert that callers keep it.
//
// Ownership, for every bitmap whoever makes it: the object lives in a
// zero-filled GlobalAlloc block (placement new). Once it is wrapped in an
// LBitmap userdata it belongs to the host, whose __gc runs the destructor and
// then GlobalFree, so the host destroys the bitmaps the plug-in returns. A
// bitmap that never reached an LBitmap is destroyed by its maker the same way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kit_api.h"

enum ImageFormat : std::int32_t {
  IMAGE_GRAY8 = 1,   // one byte a pixel
  IMAGE_RGBA32 = 2,  // four bytes a pixel
  IMAGE_RGB24 = 3,   // three bytes a pixel; the only format the filter takes
};

struct kal_palette {
  std::uint32_t count;
  std::uint8_t entries[256][4];
};

// Bytes per pixel of a format, 0 for a value that is none of ours.
QUENTA_KIT_API unsigned bytesPerPixel(ImageFormat format);

class QUENTA_KIT_API BitmapBuffer {
 public:
  std::uint32_t width;
  std::uint32_t height;
  ImageFormat format;
  std::int32_t dpi;  // resolution in dots per inch, 0 when unknown; copied into results
  std::int32_t origin;
  bool bottomUp;

  // Throws std::invalid_argument for a row too short for its pixels or an
  // unknown format, std::bad_alloc when the rows cannot be had.
  BitmapBuffer(unsigned width, unsigned height, unsigned rowBytes, ImageFormat format, int dpi, int origin,
               const kal_palette* palette, bool bottomUp);
  ~BitmapBuffer();
  BitmapBuffer(const BitmapBuffer&) = delete;
  BitmapBuffer& operator=(const BitmapBuffer&) = delete;

  // The address of row `row`, for `count` rows from it, or null when they cannot be had.
  unsigned char* Lock(unsigned row, unsigned count);
  void Unlock(const unsigned char* row) const;  // gives back a row that was only read
  void Unlock(unsigned char* row);              // gives back a row that was written

  unsigned rowBytes() const { return rowBytes_; }
  // Host-side access without the row protocol (image files, Lua accessors).
  unsigned char* row(unsigned r) { return pixels_ + static_cast<std::size_t>(r) * rowBytes_; }
  const unsigned char* row(unsigned r) const { return pixels_ + static_cast<std::size_t>(r) * rowBytes_; }
  const kal_palette* palette() const { return hasPalette_ ? &palette_ : nullptr; }

  // How rows were given back, so tests can tell a read from a write.
  mutable long readUnlocks = 0;
  long writeUnlocks = 0;

 private:
  unsigned rowBytes_;
  unsigned char* pixels_ = nullptr;  // zero-filled, from zeroedPixels
  std::size_t pixelBytes_ = 0;
  kal_palette palette_;
  bool hasPalette_;
  mutable const unsigned char* lockedRow_ = nullptr;

  void release(const unsigned char* r) const;
};
