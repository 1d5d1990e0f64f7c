// Channel layouts (see pixel_layout.h).
#include "pixels/pixel_layout.h"

#include <algorithm>
#include <cstring>

#include "pixels/picture_label.h"
#include "pixels/sixteen_bit_change.h"
#include "pixels/strength.h"

namespace {

// Rec. 601 luma in integers, rounded: an RGB pixel that came from grey (R = G = B) gives that grey back exactly.
std::uint8_t luma(const std::uint8_t* rgb) {
  // The weights add up to 1000, so a grey v gives (1000 v + 500) / 1000 = v.
  return static_cast<std::uint8_t>((299u * rgb[0] + 587u * rgb[1] + 114u * rgb[2] + 500u) / 1000u);
}

std::uint8_t overWhite(std::uint8_t value, std::uint8_t alpha) {
  // Alpha 255 gives the value back and alpha 0 gives 255. Between them, value 100 at alpha 128
  // gives (12800 + 32385 + 127) / 255 = 177.
  return static_cast<std::uint8_t>((value * alpha + 255u * (255u - alpha) + 127u) / 255u);
}

// A 16-bit picture's row, in its own layout: the filter's change carried onto
// its samples (sixteen_bit_change.h), alpha as it was.
const std::uint8_t* sixteenBitRow(const LayoutRows& layout, std::uint32_t y, std::uint8_t* scratch) {
  const ImageFile& original = *layout.original;
  const std::size_t stride = rowBytesOf(original);
  const auto* in = reinterpret_cast<const std::uint16_t*>(original.pixels.data() + stride * y);
  auto* out = reinterpret_cast<std::uint16_t*>(scratch);
  // Kept colour has the strength in it already, so this branch returns before the carry below
  // could apply it again. It writes three colour samples a pixel, so it needs an original of 3 or
  // 4 channels.
  if (layout.keptColour) {
    const auto* rgb = reinterpret_cast<const std::uint16_t*>(layout.keptColour + std::size_t{6} * original.width * y);
    const int channels = original.channels;
    for (std::uint32_t x = 0; x < original.width; ++x, in += channels, out += channels, rgb += 3) {
      std::memcpy(out, rgb, 6);
      if (channels == 4) out[3] = in[3];
    }
    return scratch;
  }
  // One row at a time: `in` and `out` already point at it, so the height is 1. With strength 50, a
  // sample of 1000 (nearest byte 4) and a result byte of 6 give 1000 + 257 x 2 x 50 / 100 = 1257.
  carrySixteenBitChange(in, stride, original.channels, layout.result->row(y), layout.result->rowBytes(), 3,
                        original.width, 1, layout.strength, out, stride);
  return scratch;
}

}  // namespace

bool layoutNeedsOriginal(int channels, int strength) { return channels == 2 || channels == 4 || strength < 100; }

const std::uint8_t* layoutRow(const void* context, std::uint32_t y, std::uint8_t* scratch) {
  const auto& layout = *static_cast<const LayoutRows*>(context);
  const ImageFile& original = *layout.original;
  // Must come before the code below, which indexes the original's pixels as one byte a sample.
  if (original.bitDepth == 16) return sixteenBitRow(layout, y, scratch);
  const int from = original.channels;
  const std::uint8_t* rgb = layout.result->row(y);
  // Grey at full strength needs no original either, but its three result channels must still be
  // reduced, so only RGB returns here and leaves `scratch` untouched.
  if (!layoutNeedsOriginal(from, layout.strength) && from == 3) return rgb;
  const bool grey = from <= 2;
  const bool alpha = from == 2 || from == 4;
  // A negative strength becomes 0 before the conversion; as a huge unsigned number it would skip
  // the blend and give the full effect.
  const std::uint32_t keep = static_cast<std::uint32_t>(std::max(0, layout.strength));
  // Null only for grey without alpha at full strength, where neither the alpha copy nor the blend
  // below reads it.
  const std::uint8_t* in = layoutNeedsOriginal(from, layout.strength)
                               ? original.pixels.data() + static_cast<std::size_t>(y) * original.width * from
                               : nullptr;
  std::uint8_t* to = scratch;
  for (std::uint32_t x = 0; x < original.width; ++x, rgb += 3, to += layout.channels) {
    std::uint8_t pixel[4];
    if (grey) {
      pixel[0] = luma(rgb);
    } else {
      std::memcpy(pixel, rgb, 3);
    }
    if (alpha) pixel[from - 1] = in[from - 1];
    // Alpha passes through unchanged, since both sides of its blend are equal. A colour byte going
    // from 100 to 140 at 25 percent becomes (7500 + 3500 + 50) / 100 = 110.
    if (keep < 100)
      for (int c = 0; c < from; ++c) pixel[c] = strengthBlend(in[c], pixel[c], keep);
    // Composed after the blend, so the strength acts on the colour itself and white is mixed in
    // once. The other branch copies `from` bytes, which relies on the output having as many
    // channels as the original.
    if (layout.channels < from) {
      for (int c = 0; c < layout.channels; ++c) to[c] = overWhite(pixel[c], pixel[from - 1]);
    } else {
      std::memcpy(to, pixel, static_cast<std::size_t>(from));
    }
    if (in) in += from;
  }
  return scratch;
}

ImageFile eightBitCopy(const ImageFile& image) {
  if (image.bitDepth != 16) return image;
  ImageFile out = blankLike(image, image.channels);
  const auto* samples = reinterpret_cast<const std::uint16_t*>(image.pixels.data());
  for (std::size_t i = 0; i < out.pixels.size(); ++i) out.pixels[i] = nearestByte(samples[i]);
  return out;
}

ImageFile withoutAlpha(const ImageFile& image) {
  if (image.channels == 1 || image.channels == 3) return image;
  const int colour = image.channels - 1;
  ImageFile out = blankLike(image, colour);
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
  for (std::size_t i = 0; i < count; ++i) {
    // One byte a sample: a 16-bit picture has to go through eightBitCopy first.
    const std::uint8_t* from = image.pixels.data() + i * image.channels;
    for (int c = 0; c < colour; ++c) out.pixels[i * colour + c] = overWhite(from[c], from[colour]);
  }
  return out;
}

std::uint64_t sideBySideWidth(std::uint32_t width) {
  // Widened before doubling so that it cannot wrap. The gap is 4 pixels up to width 499, then a
  // hundredth: 1000 gives 2010.
  return std::uint64_t{width} * 2 + std::max<std::uint32_t>(4, width / 100);
}

ImageFile sideBySide(const ImageFile& before, const ImageFile& after) {
  const ImageFile left = toRgb(withoutAlpha(before));
  const ImageFile right = toRgb(withoutAlpha(after));
  ImageFile out = blankLike(left, 3);
  out.width = static_cast<std::uint32_t>(sideBySideWidth(left.width));
  out.dpiX = out.dpiY = 0;
  if (before.channels <= 2) out.iccProfile.clear();  // a grey profile does not describe RGB pixels
  // White everywhere first; the two copies below leave the gap untouched.
  out.pixels.assign(static_cast<std::size_t>(out.width) * out.height * 3, 255);
  const std::size_t rowBytes = static_cast<std::size_t>(left.width) * 3;
  for (std::uint32_t y = 0; y < out.height; ++y) {
    std::uint8_t* row = out.pixels.data() + static_cast<std::size_t>(y) * out.width * 3;
    std::memcpy(row, left.pixels.data() + y * rowBytes, rowBytes);
    // Placed back from the row's end, so the gap is whatever lies between the halves. The row size
    // is the left picture's, hence the need for equal sizes.
    std::memcpy(row + static_cast<std::size_t>(out.width) * 3 - rowBytes, right.pixels.data() + y * rowBytes, rowBytes);
  }
  // Under 150 rows this is 0 and drawLabel draws nothing; 1080 rows give 7, so the boxes start 14
  // pixels in.
  const std::uint32_t scale = labelScale(out.height);
  drawLabel(out, 2 * scale, 2 * scale, left.width, scale, "before");
  const std::uint32_t gap = out.width - 2 * left.width;
  drawLabel(out, left.width + gap + 2 * scale, 2 * scale, out.width, scale, "after");
  return out;
}
