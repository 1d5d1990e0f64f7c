// Pictures turned upright (see upright.h).
#include "pixels/upright.h"

#include <cstring>
#include <utility>

namespace {

// Where the shown pixel (x, y) is stored, for the EXIF orientation; w and h are the stored size.
std::pair<std::uint32_t, std::uint32_t> storedAt(int orientation, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                                                 std::uint32_t h) {
  // Orientations 5 to 8 exchange the axes, so there x stays below h and y below w, and no
  // subtraction wraps. For a stored 4 x 3 picture at orientation 6, shown (0, 0) comes from stored
  // (0, 2), the bottom-left pixel.
  switch (orientation) {
    case 2: return {w - 1 - x, y};
    case 3: return {w - 1 - x, h - 1 - y};
    case 4: return {x, h - 1 - y};
    case 5: return {y, x};
    case 6: return {y, h - 1 - x};
    case 7: return {w - 1 - y, h - 1 - x};
    case 8: return {w - 1 - y, x};
    default: return {x, y};
  }
}

}  // namespace

ImageFile upright(const ImageFile& image, int orientation) {
  if (orientation < 2 || orientation > 8) return image;
  ImageFile out = blankLike(image, image.channels);
  // The pixel count stays the same, so the buffer still fits after the swap.
  if (orientation >= 5) std::swap(out.width, out.height);
  const std::size_t px = static_cast<std::size_t>(image.channels);
  for (std::uint32_t y = 0; y < out.height; ++y)
    for (std::uint32_t x = 0; x < out.width; ++x) {
      // Takes the stored size, not the swapped one of `out`; the copy moves one byte a channel.
      const auto from = storedAt(orientation, x, y, image.width, image.height);
      std::memcpy(out.pixels.data() + (static_cast<std::size_t>(y) * out.width + x) * px,
                  image.pixels.data() + (static_cast<std::size_t>(from.second) * image.width + from.first) * px, px);
    }
  return out;
}
