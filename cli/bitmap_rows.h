// A picture decoded straight into the host's bitmap: the reader's rows go
// into the bitmap's own rows (RGB), or through a band spread to RGB (grey), so
// that no decoded picture is copied afterwards. Main thread.
#pragma once

#include <memory>
#include <vector>

#include "host/lua/bitmap_storage.h"
#include "imagefiles/image_files.h"

struct BitmapDeleter {
  void operator()(BitmapBuffer* bitmap) const { destroyHostBitmap(bitmap); }
};
using Bitmap = std::unique_ptr<BitmapBuffer, BitmapDeleter>;

struct BitmapRows {
  Bitmap bitmap;                     // made at the first band
  std::vector<std::uint8_t> band{};  // a grey band, before it is spread
  char error[kHostErrorSize] = "";   // why the bitmap could not be had
};

// A sink (image_files.h) into `rows`; it takes pictures of one or three channels (no alpha).
RowSink sinkInto(BitmapRows& rows);
