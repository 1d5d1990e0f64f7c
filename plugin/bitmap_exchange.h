// The pixel copies between host bitmaps of three bytes a pixel and the engine's
// WorkImage (four bytes a pixel, bytes 0..2 holding the host's bytes 2, 1, 0).
// Filter's calling thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "hostkit/bitmap_buffer.h"
#include "plugin/large_buffer.h"

using WorkImage = LargeBuffer;

// A WorkImage of the source's size filled from its rows, or null when the
// buffer cannot be had (including sizes of 2^32 bytes or more) or a row cannot
// be locked. The source is only read.
WorkImage readSourceBitmap(const BitmapBuffer& source) noexcept;

// A new bitmap of three bytes a pixel on global-heap storage, filled from the
// WorkImage, or null with nothing left behind. `dpi` is the source's, passed on.
BitmapBuffer* createResultBitmap(const unsigned char* work, std::uint32_t width, std::uint32_t height,
                                 std::int32_t dpi) noexcept;

// Destroys a bitmap made by createResultBitmap that never reached the host.
void destroyResultBitmap(BitmapBuffer* bitmap) noexcept;
