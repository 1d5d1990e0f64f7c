// Rows decoded straight into the host's bitmap (see bitmap_rows.h).
#include "cli/bitmap_rows.h"

#include <new>

namespace {

// Three callbacks work on one BitmapRows, reached through the sink's context pointer. Pictures
// must be 8 bits deep with one or three channels; rowsFor then names the memory that a band is
// decoded into, and filledRows finishes the band if it is grey. filledRows reads the band and the
// bitmap that rowsFor set up, so it must follow a successful rowsFor for the same rows.
bool takes(void*, const ImageFile& image) noexcept {
  return image.bitDepth == 8 && (image.channels == 1 || image.channels == 3);
}

std::uint8_t* rowsFor(void* context, const ImageFile& image, std::uint32_t first, std::uint32_t count,
                      std::size_t* stride) noexcept {
  auto& rows = *static_cast<BitmapRows*>(context);
  if (image.channels != 1 && image.channels != 3) return nullptr;
  if (!rows.bitmap) rows.bitmap.reset(newHostBitmap(image.width, image.height, IMAGE_RGB24, rows.error));
  if (!rows.bitmap) return nullptr;
  if (image.channels == 3) {
    *stride = rows.bitmap->rowBytes();
    return rows.bitmap->row(first);
  }
  // An exception leaving a noexcept function ends the process, so a failed allocation becomes a
  // null return.
  try {
    rows.band.resize(rowBytesOf(image) * count);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  *stride = rowBytesOf(image);
  return rows.band.data();
}

// A grey band spread to RGB, as bitmapFromImage spreads a grey picture.
void filledRows(void* context, const ImageFile& image, std::uint32_t first, std::uint32_t count) noexcept {
  auto& rows = *static_cast<BitmapRows*>(context);
  if (image.channels != 1) return;
  for (std::uint32_t r = 0; r < count; ++r) {
    const std::uint8_t* from = rows.band.data() + rowBytesOf(image) * r;
    unsigned char* to = rows.bitmap->row(first + r);
    for (std::uint32_t x = 0; x < image.width; ++x, to += 3) to[0] = to[1] = to[2] = from[x];
  }
}

}  // namespace

RowSink sinkInto(BitmapRows& rows) { return RowSink{takes, rowsFor, filledRows, &rows}; }
