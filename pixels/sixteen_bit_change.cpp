// The filter's change carried onto 16-bit samples (see sixteen_bit_change.h).
#include "pixels/sixteen_bit_change.h"

#include <algorithm>
#include <type_traits>

namespace {

bool layoutKnown(int channels, int filterChannels) {
  return channels >= 1 && channels <= 4 && (filterChannels == 1 || filterChannels == 3);
}

template <typename Sample>
Sample* rowAt(Sample* first, std::size_t stride, std::uint32_t y) {
  using Byte = std::conditional_t<std::is_const_v<Sample>, const unsigned char, unsigned char>;
  return reinterpret_cast<Sample*>(reinterpret_cast<Byte*>(first) + static_cast<std::size_t>(y) * stride);
}

// Rec. 601 luma in integers, rounded, as the command reduces the filter's RGB
// to grey: R = G = B gives that byte back.
std::uint8_t luma(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return static_cast<std::uint8_t>((299u * r + 587u * g + 114u * b + 500u) / 1000u);
}

// The filter's byte for colour channel `c` of a pixel whose source has `colours` colour channels.
std::uint8_t filterByte(const std::uint8_t* pixel, int filterChannels, int colours, int c) {
  if (filterChannels == 1) return pixel[0];
  if (colours == 1) return luma(pixel[0], pixel[1], pixel[2]);
  return pixel[c];
}

// s + 257 (e - b) percent / 100 with b the sample's nearest byte, to the
// nearest sample: (100 s + 257 (e - b) percent + 50) / 100, the sum's floor
// taken by clamping a negative one to 0 (it fits 32 bits: at most 100 x 65535
// + 257 x 255 x 100).
std::uint16_t changed(std::uint16_t sample, std::uint8_t enhanced, std::int32_t percent) {
  const std::int32_t change = 257 * (enhanced - nearestByte(sample));
  const std::int32_t sum = 100 * sample + change * percent + 50;
  if (sum < 0) return 0;
  return static_cast<std::uint16_t>(std::min(sum / 100, 65535));
}

void reduceRow(const std::uint16_t* in, int channels, std::uint32_t width, std::uint8_t* to, int toChannels) {
  const int colours = channels == 1 || channels == 2 ? 1 : 3;
  for (std::uint32_t x = 0; x < width; ++x, in += channels, to += toChannels) {
    if (toChannels == 3) {
      for (int c = 0; c < 3; ++c) to[c] = nearestByte(in[colours == 1 ? 0 : c]);
    } else {
      to[0] = colours == 1 ? nearestByte(in[0]) : luma(nearestByte(in[0]), nearestByte(in[1]), nearestByte(in[2]));
    }
  }
}

void carryRow(const std::uint16_t* in, int channels, const std::uint8_t* enhanced, int enhancedChannels,
              std::uint32_t width, std::int32_t percent, std::uint16_t* out) {
  const int colours = channels == 1 || channels == 2 ? 1 : 3;
  for (std::uint32_t x = 0; x < width; ++x, in += channels, out += channels, enhanced += enhancedChannels) {
    // Alpha read before anything is written: `out` may be `in`.
    const std::uint16_t alpha = in[channels - 1];
    for (int c = 0; c < colours; ++c)
      out[c] = changed(in[c], filterByte(enhanced, enhancedChannels, colours, c), percent);
    if (channels > colours) out[channels - 1] = alpha;
  }
}

}  // namespace

bool reduceSixteenBitRows(const std::uint16_t* source, std::size_t sourceStride, int channels, std::uint32_t width,
                          std::uint32_t height, std::uint8_t* to, std::size_t toStride, int toChannels) {
  if (!layoutKnown(channels, toChannels)) return false;
  for (std::uint32_t y = 0; y < height; ++y)
    reduceRow(rowAt(source, sourceStride, y), channels, width, rowAt(to, toStride, y), toChannels);
  return true;
}

bool carrySixteenBitChange(const std::uint16_t* source, std::size_t sourceStride, int channels,
                           const std::uint8_t* enhanced, std::size_t enhancedStride, int enhancedChannels,
                           std::uint32_t width, std::uint32_t height, std::int32_t percent, std::uint16_t* out,
                           std::size_t outStride) {
  if (!layoutKnown(channels, enhancedChannels)) return false;
  const std::int32_t kept = std::clamp(percent, 0, 100);
  for (std::uint32_t y = 0; y < height; ++y)
    carryRow(rowAt(source, sourceStride, y), channels, rowAt(enhanced, enhancedStride, y), enhancedChannels, width,
             kept, rowAt(out, outStride, y));
  return true;
}
