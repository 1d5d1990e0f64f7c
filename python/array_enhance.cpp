// The filter on an array's pixels (see array_enhance.h). The calling thread
// copies the pixels in and out row by row, as the plug-in's filter entry does
// with the host's rows; the engine and --keep-colour's conversions run on the
// threads the settings give.
#include "python/array_enhance.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "colour/lightness_split.h"
#include "engine/adaptive_tone_map.h"
#include "pixels/sixteen_bit_change.h"
#include "pixels/strength.h"
#include "plugin/large_buffer.h"
#include "plugin/row_copies.h"

namespace {

// The engine's working buffers come from the plug-in's large blocks, as in the
// plug-in, so that a large grey plane is paged as the plug-in's is.
void* engineBlock(EngineBuffer, std::size_t bytes) { return allocateLargeBlock(bytes); }
const EngineBufferSource kEngineBuffers{engineBlock, releaseLargeBlock};

const std::uint8_t* pixelAt(const PixelArray& in, std::uint32_t y, std::uint32_t x) {
  return in.data + static_cast<std::ptrdiff_t>(y) * in.rowStride + static_cast<std::ptrdiff_t>(x) * in.pixelStride;
}

bool packedRgbRows(const PixelArray& in) { return in.channels == 3 && in.pixelStride == 3 && in.sampleStride == 1; }

// One row's pixels into the WorkImage, `step` samples apart from pixel to
// pixel and `sample` from channel to channel: the command hands a picture to
// the plug-in as RGB (grey spread to three bytes, alpha left out), and the
// plug-in copies it with bytes 0..2 the colour's 2, 1, 0. The channel count is
// a constant of each copy, so that the packed rows' loops vectorize.
template <int kChannels>
void pixelsIn(const std::uint8_t* p, std::ptrdiff_t step, std::ptrdiff_t sample, unsigned char* work,
              std::uint32_t width) {
  for (std::uint32_t x = 0; x < width; ++x, p += step, work += 4) {
    const bool grey = kChannels <= 2;
    work[0] = grey ? p[0] : p[2 * sample];
    work[1] = grey ? p[0] : p[sample];
    work[2] = p[0];
    work[3] = 0;
  }
}

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kLittleEndian = true;
#else
constexpr bool kLittleEndian = false;
#endif

// Packed grey as whole WorkImage pixels (bytes g, g, g, 0: one multiply), a
// loop the compiler turns into vector stores; the same bytes as pixelsIn<1>.
void greyIn(const std::uint8_t* grey, unsigned char* work, std::uint32_t width) {
  for (std::uint32_t x = 0; x < width; ++x) {
    const std::uint32_t pixel = grey[x] * 0x010101u;
    std::memcpy(work + 4 * static_cast<std::size_t>(x), &pixel, 4);
  }
}

// Byte 0 of each WorkImage pixel (its three colour bytes are equal for grey), the same bytes as pixelsOut<1, false>.
void greyOut(const unsigned char* work, std::uint8_t* grey, std::uint32_t width) {
  for (std::uint32_t x = 0; x < width; ++x) {
    std::uint32_t pixel;
    std::memcpy(&pixel, work + 4 * static_cast<std::size_t>(x), 4);
    grey[x] = static_cast<std::uint8_t>(pixel);
  }
}

template <int kChannels>
void rowInAs(const PixelArray& in, const std::uint8_t* row, unsigned char* work) {
  if (kChannels == 1 && kLittleEndian && in.pixelStride == 1) {
    greyIn(row, work, in.width);
  } else if (in.pixelStride == kChannels && in.sampleStride == 1) {
    pixelsIn<kChannels>(row, kChannels, 1, work, in.width);
  } else {
    pixelsIn<kChannels>(row, in.pixelStride, in.sampleStride, work, in.width);
  }
}

// Row y of the array into the WorkImage's row.
void rowIn(const PixelArray& in, std::uint32_t y, unsigned char* work) {
  const std::uint8_t* row = pixelAt(in, y, 0);
  switch (in.channels) {
    case 1: rowInAs<1>(in, row, work); break;
    case 2: rowInAs<2>(in, row, work); break;
    case 3:
      if (packedRgbRows(in)) {
        copyRowIn(row, work, in.width);
      } else {
        rowInAs<3>(in, row, work);
      }
      break;
    default: rowInAs<4>(in, row, work); break;
  }
}

// One row of the result in the array's layout, `percent` of the way from the
// input's row (read as pixelsIn reads it): what the command writes for the
// picture. For grey the engine gives three equal bytes (it maps equal bytes
// alike), of which the command's Rec. 601 luma is that byte again; alpha is the input's.
template <int kChannels, bool kBlend>
void pixelsOut(const std::uint8_t* p, std::ptrdiff_t step, std::ptrdiff_t sample, const unsigned char* work,
               std::uint32_t percent, std::uint8_t* out, std::uint32_t width) {
  constexpr int kColours = kChannels <= 2 ? 1 : 3;
  for (std::uint32_t x = 0; x < width; ++x, p += step, work += 4, out += kChannels) {
    for (int c = 0; c < kColours; ++c)
      out[c] = kBlend ? strengthBlend(p[c * sample], work[2 - c], percent) : work[2 - c];
    if (kColours < kChannels) out[kColours] = p[kColours * sample];
  }
}

template <int kChannels, bool kBlend>
void rowOutAs(const PixelArray& in, const std::uint8_t* row, const unsigned char* work, std::uint32_t percent,
              std::uint8_t* out) {
  if (kChannels == 1 && !kBlend && kLittleEndian) {
    greyOut(work, out, in.width);
  } else if (in.pixelStride == kChannels && in.sampleStride == 1) {
    pixelsOut<kChannels, kBlend>(row, kChannels, 1, work, percent, out, in.width);
  } else {
    pixelsOut<kChannels, kBlend>(row, in.pixelStride, in.sampleStride, work, percent, out, in.width);
  }
}

template <bool kBlend>
void rowOutBlended(const PixelArray& in, const std::uint8_t* row, const unsigned char* work, std::uint32_t percent,
                   std::uint8_t* out) {
  switch (in.channels) {
    case 1: rowOutAs<1, kBlend>(in, row, work, percent, out); break;
    case 2: rowOutAs<2, kBlend>(in, row, work, percent, out); break;
    case 3: rowOutAs<3, kBlend>(in, row, work, percent, out); break;
    default: rowOutAs<4, kBlend>(in, row, work, percent, out); break;
  }
}

// Row y of the result into the output's row.
void rowOut(const PixelArray& in, std::uint32_t y, const unsigned char* work, int strength, std::uint8_t* out) {
  if (strength >= 100) {
    if (in.channels == 3) {
      copyRowOut(work, out, in.width);
    } else {
      rowOutBlended<false>(in, pixelAt(in, y, 0), work, 100, out);
    }
    return;
  }
  rowOutBlended<true>(in, pixelAt(in, y, 0), work, static_cast<std::uint32_t>(strength), out);
}

std::size_t rowBytes(const PixelArray& in) { return static_cast<std::size_t>(in.width) * in.channels; }

std::size_t pixelCount(const PixelArray& in) { return static_cast<std::size_t>(in.width) * in.height; }

// The filter's RGB result for whatever fills the WorkImage: `fill(y, workRow)`.
template <typename Fill>
LargeBuffer filtered(const PixelArray& in, int threads, const Fill& fill) {
  const std::size_t rowWork = static_cast<std::size_t>(in.width) * 4;
  LargeBuffer work = allocateLargeBuffer(rowWork * in.height);
  if (!work) return work;
  for (std::uint32_t y = 0; y < in.height; ++y) fill(y, work.get() + y * rowWork);
  const int result = adaptiveToneMapOnThreads(work.get(), static_cast<int>(in.width), static_cast<int>(in.height),
                                              threads, kEngineBuffers);
  // The engine refuses only when it cannot have its buffers: that is no enhancement.
  if (result != 0) work.reset();
  return work;
}

ArrayOutcome enhanceLayout(const PixelArray& in, std::uint8_t* out, const ArraySettings& settings) {
  const LargeBuffer work =
      filtered(in, settings.threads, [&](std::uint32_t y, unsigned char* row) { rowIn(in, y, row); });
  if (!work) return ArrayOutcome::OutOfMemory;
  const std::size_t rowWork = static_cast<std::size_t>(in.width) * 4;
  for (std::uint32_t y = 0; y < in.height; ++y)
    rowOut(in, y, work.get() + y * rowWork, settings.strength, out + y * rowBytes(in));
  return ArrayOutcome::Done;
}

// The array's pixels packed, as the lightness split reads them: the array's own
// memory when it is packed already (and its 16-bit samples aligned), else `copy`.
const std::uint8_t* packedPixels(const PixelArray& in, std::unique_ptr<std::uint8_t[]>& copy) {
  const std::ptrdiff_t sample = in.sampleBytes, pixel = sample * in.channels;
  const bool aligned = reinterpret_cast<std::uintptr_t>(in.data) % static_cast<std::uintptr_t>(sample) == 0;
  if (aligned && in.sampleStride == sample && in.pixelStride == pixel &&
      in.rowStride == pixel * static_cast<std::ptrdiff_t>(in.width))
    return in.data;
  // Held as 16-bit samples, so that the copy is aligned for them.
  std::unique_ptr<std::uint16_t[]> samples(new std::uint16_t[(pixelCount(in) * pixel + 1) / 2]);
  auto* to = reinterpret_cast<std::uint8_t*>(samples.get());
  for (std::uint32_t y = 0; y < in.height; ++y)
    for (std::uint32_t x = 0; x < in.width; ++x)
      for (int c = 0; c < in.channels; ++c, to += sample)
        std::memcpy(to, pixelAt(in, y, x) + c * in.sampleStride, sample);
  copy.reset(reinterpret_cast<std::uint8_t*>(samples.release()));
  return copy.get();
}

// --keep-colour on a colour array (in its profile's space, sRGB when it has
// none, as an array has none): its lightness through the filter as grey, then
// joined again with its own colour, of the array's bits, `strength` percent of
// the change kept; alpha as it was.
ArrayOutcome enhanceLightness(const PixelArray& in, std::uint8_t* out, const ArraySettings& settings) {
  const std::size_t count = pixelCount(in);
  const std::size_t sample = static_cast<std::size_t>(in.sampleBytes);
  LightnessSplit split;
  std::unique_ptr<std::uint8_t[]> grey(new std::uint8_t[count]);
  // 16-bit samples as read go to the join too, which adds the new lightness's change of colour to them.
  std::unique_ptr<std::uint8_t[]> copy;
  const std::uint8_t* pixels = packedPixels(in, copy);
  {
    std::string notice;  // only a profile that cannot be used has one
    splitLightness(pixels, in.channels, count, settings.profile, settings.profileSize, settings.threads,
                   PixelProgress{}, split, grey.get(), notice, 8 * in.sampleBytes);
    if (settings.profileNotice) *settings.profileNotice = notice;
  }
  if (sample == 1) copy.reset();
  const LargeBuffer work = filtered(in, settings.threads, [&](std::uint32_t y, unsigned char* row) {
    const std::uint8_t* g = grey.get() + static_cast<std::size_t>(y) * in.width;
    for (std::uint32_t x = 0; x < in.width; ++x, row += 4) row[0] = row[1] = row[2] = g[x], row[3] = 0;
  });
  if (!work) return ArrayOutcome::OutOfMemory;
  grey.reset();
  // The filter's RGB result, packed: for 8-bit RGB the output itself, joined in place.
  std::unique_ptr<std::uint8_t[]> enhancedCopy;
  std::uint8_t* enhanced = out;
  if (in.channels == 4 || sample == 2) {
    enhancedCopy.reset(new std::uint8_t[count * 3]);
    enhanced = enhancedCopy.get();
  }
  const std::size_t rowWork = static_cast<std::size_t>(in.width) * 4;
  for (std::uint32_t y = 0; y < in.height; ++y)
    copyRowOut(work.get() + y * rowWork, enhanced + static_cast<std::size_t>(y) * in.width * 3, in.width);
  // The joined colour: 3 samples a pixel, into the output itself for RGB.
  std::unique_ptr<std::uint16_t[]> colourCopy;
  std::uint8_t* colour = in.channels == 3 ? out : enhanced;
  if (in.channels == 4 && sample == 2) {
    colourCopy.reset(new std::uint16_t[count * 3]);
    colour = reinterpret_cast<std::uint8_t*>(colourCopy.get());
  }
  joinLightness(split, enhanced, settings.strength, settings.threads, PixelProgress{}, colour,
                sample == 2 ? pixels : nullptr);
  if (in.channels == 3) return ArrayOutcome::Done;
  for (std::uint32_t y = 0; y < in.height; ++y)
    for (std::uint32_t x = 0; x < in.width; ++x, colour += 3 * sample, out += 4 * sample) {
      std::memcpy(out, colour, 3 * sample);
      std::memcpy(out + 3 * sample, pixelAt(in, y, x) + 3 * in.sampleStride, sample);
    }
  return ArrayOutcome::Done;
}

// A 16-bit array's rows as the 16-bit change takes them: aligned samples,
// interleaved, rows at a positive stride; the array's own memory where it is
// so, else packed into `copy`.
const std::uint16_t* sixteenBitRows(const PixelArray& in, std::unique_ptr<std::uint16_t[]>& copy, std::size_t* stride) {
  const std::ptrdiff_t pixelBytes = 2 * static_cast<std::ptrdiff_t>(in.channels);
  const bool aligned = reinterpret_cast<std::uintptr_t>(in.data) % alignof(std::uint16_t) == 0 && in.rowStride % 2 == 0;
  if (aligned && in.sampleStride == 2 && in.pixelStride == pixelBytes &&
      in.rowStride >= pixelBytes * static_cast<std::ptrdiff_t>(in.width)) {
    *stride = static_cast<std::size_t>(in.rowStride);
    return reinterpret_cast<const std::uint16_t*>(in.data);
  }
  copy.reset(new std::uint16_t[pixelCount(in) * in.channels]);
  std::uint16_t* to = copy.get();
  for (std::uint32_t y = 0; y < in.height; ++y)
    for (std::uint32_t x = 0; x < in.width; ++x)
      for (int c = 0; c < in.channels; ++c, ++to) std::memcpy(to, pixelAt(in, y, x) + c * in.sampleStride, 2);
  *stride = static_cast<std::size_t>(pixelBytes) * in.width;
  return copy.get();
}

// A 16-bit array: its nearest bytes through the filter as RGB, and the
// filter's change of each byte carried onto the samples, `strength` percent of it.
ArrayOutcome enhanceSixteenBits(const PixelArray& in, std::uint8_t* out, const ArraySettings& settings) {
  std::unique_ptr<std::uint16_t[]> copy;
  std::size_t stride = 0;
  const std::uint16_t* samples = sixteenBitRows(in, copy, &stride);
  const std::size_t rgbStride = static_cast<std::size_t>(in.width) * 3;
  std::unique_ptr<std::uint8_t[]> rgb(new std::uint8_t[rgbStride * in.height]);
  reduceSixteenBitRows(samples, stride, in.channels, in.width, in.height, rgb.get(), rgbStride, 3);
  PixelArray bytes;
  bytes.data = rgb.get();
  bytes.height = in.height;
  bytes.width = in.width;
  bytes.rowStride = static_cast<std::ptrdiff_t>(rgbStride);
  bytes.pixelStride = 3;
  ArraySettings whole = settings;
  whole.strength = 100;
  whole.keepColour = false;
  // In place: at full strength an RGB row is written from the WorkImage alone, after every row was read.
  if (enhanceLayout(bytes, rgb.get(), whole) != ArrayOutcome::Done) return ArrayOutcome::OutOfMemory;
  carrySixteenBitChange(samples, stride, in.channels, rgb.get(), rgbStride, 3, in.width, in.height, settings.strength,
                        reinterpret_cast<std::uint16_t*>(out), static_cast<std::size_t>(in.width) * in.channels * 2);
  return ArrayOutcome::Done;
}

}  // namespace

ArrayOutcome enhanceArray(const PixelArray& in, std::uint8_t* out, const ArraySettings& settings) {
  try {
    if (settings.keepColour && in.channels >= 3) return enhanceLightness(in, out, settings);
    if (in.sampleBytes == 2) return enhanceSixteenBits(in, out, settings);
    return enhanceLayout(in, out, settings);
  } catch (const std::bad_alloc&) {
    return ArrayOutcome::OutOfMemory;
  }
}
