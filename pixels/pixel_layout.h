// Channel layouts around the filter, which takes and gives RGB only: the
// enhanced colour is put back into the input's layout (grey reduced again,
// alpha taken over unchanged) row by row as it is written, and the pictures
// for JPEG and for comparison are flattened. Pure functions on memory; any thread.
#pragma once

#include "hostkit/bitmap_buffer.h"
#include "imagefiles/image_files.h"

// The output's rows, made from the filter's RGB result one row at a time as
// the writer asks for them: in the layout of `original` (1 to 4 channels:
// grey reduced again, alpha taken over unchanged), `strength` percent of the
// way from the original's bytes, and composed over white when the output has
// fewer channels than the original (no alpha). An RGB picture at full
// strength is the result's own rows, not copied.
struct LayoutRows {
  const BitmapBuffer* result = nullptr;  // RGB
  const ImageFile* original = nullptr;   // as read; its pixels only where layoutNeedsOriginal says, and always at
                                         // 16 bits (the output then has its channels and bits)
  int channels = 3;                      // the output's
  int strength = 100;
  // A 16-bit picture's colour as --keep-colour made it (RGB, 6 bytes a pixel, the
  // strength in it already), in place of the filter's change; null without.
  const std::uint8_t* keptColour = nullptr;
};
// A RowSource function (image_files.h) over a LayoutRows.
const std::uint8_t* layoutRow(const void* context, std::uint32_t y, std::uint8_t* scratch);
// Whether the rows of a picture of `channels` need its pixels as read: for its alpha, or for the blend.
bool layoutNeedsOriginal(int channels, int strength);
// The image at 8 bits a sample, each 16-bit sample's nearest byte (the
// comparison picture shows a 16-bit picture so).
ImageFile eightBitCopy(const ImageFile& image);
// The image without alpha: composed over white, for formats that hold none.
ImageFile withoutAlpha(const ImageFile& image);
// `before` and `after` (same size) side by side as one RGB picture, a white gap
// between, each half labelled in its top-left corner when it is large enough.
ImageFile sideBySide(const ImageFile& before, const ImageFile& after);
// The width of that picture for pictures `width` wide.
std::uint64_t sideBySideWidth(std::uint32_t width);
