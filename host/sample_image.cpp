// The built-in sample page (see sample_image.h). Deterministic: the same bytes
// on every machine, so the main job's output can be compared between runs.
#include "host/sample_image.h"

#include <algorithm>
#include <cmath>

namespace {

// A small fast hash for repeatable texture and noise.
std::uint32_t hash(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

// 0 for paper, 1 for ink: lines of word-like blocks, with a picture box at the right.
double ink(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
  const std::uint32_t margin = width / 12;
  if (x < margin || x >= width - margin || y < height / 10 || y >= height - height / 10) return 0.0;
  const std::uint32_t lineHeight = std::max<std::uint32_t>(height / 30, 6);
  const std::uint32_t line = y / lineHeight;
  const std::uint32_t inLine = y % lineHeight;
  if (inLine < lineHeight / 4 || inLine >= lineHeight - lineHeight / 4) return 0.0;
  const std::uint32_t word = std::max<std::uint32_t>(width / 40, 6);
  const std::uint32_t cell = (x - margin) / word;
  if ((x - margin) % word > word * 4 / 5) return 0.0;  // the gap between words
  const std::uint32_t h = hash(line * 7919u + cell);
  if (h % 7 == 0) return 0.0;  // uneven line ends
  // Strokes within a word.
  return ((x / 2 + (h & 3)) % 3 == 0) ? 0.4 : 1.0;
}

double pictureBox(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height, bool& inside) {
  const double left = width * 0.58, right = width * 0.88, top = height * 0.2, bottom = height * 0.55;
  inside = x >= left && x < right && y >= top && y < bottom;
  if (!inside) return 0.0;
  const double u = (x - left) / (right - left), v = (y - top) / (bottom - top);
  // A soft landscape: sky gradient, a hill, a sun.
  const double hill = 0.6 + 0.15 * std::sin(u * 6.0);
  double value = v < hill ? 0.75 - 0.3 * v : 0.35 - 0.2 * (v - hill);
  const double du = u - 0.25, dv = v - 0.25;
  if (du * du + dv * dv < 0.01) value = 0.95;
  return value;
}

}  // namespace

ImageFile makeSampleImage(std::uint32_t width, std::uint32_t height) {
  ImageFile image;
  image.width = width;
  image.height = height;
  image.channels = 3;
  image.dpiX = image.dpiY = 150;
  image.pixels.resize(static_cast<std::size_t>(width) * height * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Light falls from the top left and fades into shadow at the bottom right.
      const double dx = static_cast<double>(x) / width, dy = static_cast<double>(y) / height;
      const double light = 0.95 - 0.55 * std::sqrt((dx * dx + dy * dy) / 2.0);
      bool inPicture = false;
      const double picture = pictureBox(x, y, width, height, inPicture);
      const double reflectance = inPicture ? picture : 0.85 - 0.55 * ink(x, y, width, height);
      const double noise = (static_cast<double>(hash(y * width + x) & 255) - 127.5) / 127.5 * 0.02;
      // Low contrast: the camera saw the page through haze.
      const double level = 40.0 + 150.0 * (reflectance * light + noise);
      const double tint[3] = {1.0, 0.97, 0.9};  // warm paper
      unsigned char* p = image.pixels.data() + (static_cast<std::size_t>(y) * width + x) * 3;
      for (int c = 0; c < 3; ++c) p[c] = static_cast<unsigned char>(std::clamp(level * tint[c], 0.0, 255.0));
    }
  }
  return image;
}
