// The filter's change of a picture carried onto its 16-bit samples. The filter
// takes and gives 8-bit RGB, so a 16-bit picture goes to it reduced to the
// nearest bytes, and what comes back is read as a change of each byte: that
// change, scaled to 16 bits, is added to the sample as read, so the fraction
// of a level a byte cannot carry stays (as --keep-colour adds the filter's
// change of grey to a pixel's own lightness). Pure functions on rows in
// memory; any thread, any rows: callers split a picture into bands as they like.
//
// The rows, for callers in any language: a picture of `width` x `height`
// pixels, each row `channels` samples a pixel, interleaved, native-endian
// 16-bit samples; strides are in bytes from one row's start to the next (at
// least the row's own bytes; a stride of a whole number of samples). Channels:
// 1 grey, 2 grey + alpha, 3 RGB, 4 RGB + alpha; alpha is last, never
// premultiplied here (a caller that holds premultiplied colour takes it apart
// first) and taken over unchanged. The filter's picture is 8-bit RGB, 3 bytes
// a pixel, or 1 for grey.
#pragma once

#include <cstddef>
#include <cstdint>

// The byte nearest a 16-bit sample, s / 257 rounded: 257 x b gives b back and
// each byte owns the 257 samples nearest it (128 either side).
inline std::uint8_t nearestByte(std::uint16_t sample) { return static_cast<std::uint8_t>((sample + 128u) / 257u); }

// The picture the filter is given: each pixel of `source` as `toChannels`
// (3 or 1) bytes, each the nearest byte of its sample; grey spread to three
// channels for RGB, alpha dropped, RGB to grey by Rec. 601 luma (the command's
// own reduction of a colour result). False, writing nothing, for channels
// outside 1..4 or a `toChannels` other than 1 or 3.
bool reduceSixteenBitRows(const std::uint16_t* source, std::size_t sourceStride, int channels, std::uint32_t width,
                          std::uint32_t height, std::uint8_t* to, std::size_t toStride, int toChannels);

// Writes into `out` the 16-bit picture `source` with the filter's change:
// `enhanced` is the filter's result for the picture reduceSixteenBitRows made
// of `source` (`enhancedChannels` 3, RGB, or 1, grey; a grey source takes the
// luma of an RGB result, as the command reduces one). Each colour sample s
// becomes
//   s + 257 x (e - nearestByte(s)) x percent / 100
// to the nearest sample (halves up), clamped to 0..65535, where e is the
// result's byte: `percent` 0 gives `source` back exactly; 100 gives samples
// whose nearest bytes are the filter's exactly; between, nearest bytes within
// one level of --strength's blend of the 8-bit picture. `percent` is clamped
// to 0..100. `out` may be `source` itself (the same stride); `enhanced` may
// not overlap it. False, writing nothing, for channels outside 1..4 or an
// `enhancedChannels` other than 1 or 3.
bool carrySixteenBitChange(const std::uint16_t* source, std::size_t sourceStride, int channels,
                           const std::uint8_t* enhanced, std::size_t enhancedStride, int enhancedChannels,
                           std::uint32_t width, std::uint32_t height, std::int32_t percent, std::uint16_t* out,
                           std::size_t outStride);
