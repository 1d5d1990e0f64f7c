// A word written onto a picture with a small bitmap font of its own, for the
// labels of the before/after picture. Main thread of the process that writes it.
#pragma once

#include <cstdint>

#include "imagefiles/image_files.h"

// The size a label is drawn at on a picture of `height` rows: each dot of the
// 5 x 7 font is scale x scale pixels. 0: too small a picture to label without
// covering much of it.
std::uint32_t labelScale(std::uint32_t height);
// Writes `text` (lower-case letters of "before" and "after" and spaces) in white
// on a darkened box whose top-left corner is (x, y) of the RGB picture `image`,
// clipped to columns [x, right).
void drawLabel(ImageFile& image, std::uint32_t x, std::uint32_t y, std::uint32_t right, std::uint32_t scale,
               const char* text);
