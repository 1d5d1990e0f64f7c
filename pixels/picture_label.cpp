// Labels drawn with a built-in font (see picture_label.h).
#include "pixels/picture_label.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint32_t kGlyphWidth = 5;
constexpr std::uint32_t kGlyphHeight = 7;
constexpr std::uint32_t kAdvance = kGlyphWidth + 1;  // one dot between letters

struct Glyph {
  char letter;
  std::uint8_t rows[kGlyphHeight];  // top to bottom; bit 4 is the left dot
};

// The letters the labels use, drawn as lower case on a 5 x 7 grid.
const Glyph kGlyphs[] = {
    {'a', {0x00, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F}}, {'b', {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x1E}},
    {'e', {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E}}, {'f', {0x06, 0x09, 0x08, 0x1C, 0x08, 0x08, 0x08}},
    {'o', {0x00, 0x00, 0x0E, 0x11, 0x11, 0x11, 0x0E}}, {'r', {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10}},
    {'t', {0x08, 0x08, 0x1C, 0x08, 0x08, 0x09, 0x06}},
};

const Glyph* glyphOf(char letter) {
  for (const Glyph& glyph : kGlyphs)
    if (glyph.letter == letter) return &glyph;
  return nullptr;  // a space, or a letter the font lacks: left blank
}

// Calls `paint(x, y)` for every pixel of the rectangle that lies inside the picture and left of `right`.
template <typename Paint>
void eachPixel(ImageFile& image, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
               std::uint32_t right, Paint paint) {
  const std::uint32_t endX = std::min({x + width, right, image.width});
  const std::uint32_t endY = std::min(y + height, image.height);
  for (std::uint32_t row = y; row < endY; ++row)
    for (std::uint32_t column = x; column < endX; ++column)
      paint(image.pixels.data() + (static_cast<std::size_t>(row) * image.width + column) * 3);
}

}  // namespace

std::uint32_t labelScale(std::uint32_t height) { return height / 150; }

void drawLabel(ImageFile& image, std::uint32_t x, std::uint32_t y, std::uint32_t right, std::uint32_t scale,
               const char* text) {
  if (scale == 0 || image.channels != 3) return;
  const std::uint32_t pad = 2 * scale;
  const std::uint32_t length = static_cast<std::uint32_t>(std::strlen(text));
  const std::uint32_t boxWidth = length * kAdvance * scale - scale + 2 * pad;
  const std::uint32_t boxHeight = kGlyphHeight * scale + 2 * pad;
  // A third of the picture's light behind the letters: white reads on any picture, and the picture still shows.
  eachPixel(image, x, y, boxWidth, boxHeight, right, [](std::uint8_t* pixel) {
    for (int c = 0; c < 3; ++c) pixel[c] = static_cast<std::uint8_t>(pixel[c] / 3);
  });
  for (std::uint32_t i = 0; i < length; ++i) {
    const Glyph* glyph = glyphOf(text[i]);
    if (!glyph) continue;
    const std::uint32_t left = x + pad + i * kAdvance * scale;
    for (std::uint32_t row = 0; row < kGlyphHeight; ++row)
      for (std::uint32_t dot = 0; dot < kGlyphWidth; ++dot)
        if (glyph->rows[row] & (0x10 >> dot))
          eachPixel(image, left + dot * scale, y + pad + row * scale, scale, scale, right,
                    [](std::uint8_t* pixel) { std::memset(pixel, 255, 3); });
  }
}
