// Host bitmaps live where the plug-in's do: a zero-filled GlobalAlloc block
// holding the object, destroyed and given back the same way whoever made it.
// No Lua here, so the C++ work never runs across a Lua call that can raise.
#pragma once

#include <cstddef>
#include <string>

#include "hostkit/bitmap_buffer.h"
#include "imagefiles/image_files.h"

// Error texts fit this buffer; the caller raises them once C++ objects are gone.
constexpr std::size_t kHostErrorSize = 512;

// A new zero-filled bitmap, or null with `error` filled.
BitmapBuffer* newHostBitmap(unsigned width, unsigned height, ImageFormat format, char* error) noexcept;
void destroyHostBitmap(BitmapBuffer* bitmap) noexcept;

// A new RGB24 bitmap from an image file (any channel layout), or null with `error` filled.
BitmapBuffer* loadHostBitmap(const char* path, char* error) noexcept;
BitmapBuffer* bitmapFromImage(const ImageFile& image, char* error) noexcept;
BitmapBuffer* sampleHostBitmap(unsigned width, unsigned height, char* error) noexcept;
// Writes the bitmap by the path's extension; false with `error` filled.
bool saveHostBitmap(const BitmapBuffer& bitmap, const char* path, int quality, char* error) noexcept;
// The bitmap's pixels as an image (grey, RGB or RGBA by its format).
ImageFile imageFromBitmap(const BitmapBuffer& bitmap);
