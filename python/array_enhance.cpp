// The filter on an array's pixels (see array_enhance.h). The calling thread
// copies the pixels in and out row by row, as the plug-in's filter entry does
// with the host's rows; the engine and --keep-colour's conversions run on the
// threads the settings give.
#include "python/array_enhance.h"

#include <cstring>
#include <new>
#include <string>

#include "cli/strength.h"
#include "colour/lightness_split.h"
#include "engine/adaptive_tone_map.h"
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

// Row y of the array into the WorkImage's row, as the command hands a picture
// to the plug-in (grey spread to three bytes, alpha left out) and the plug-in
// copies it (bytes 0..2 the colour's 2, 1, 0).
void rowIn(const PixelArray& in, std::uint32_t y, unsigned char* work) {
  if (packedRgbRows(in)) {
    copyRowIn(pixelAt(in, y, 0), work, in.width);
    return;
  }
  const std::ptrdiff_t s = in.sampleStride;
  const bool grey = in.channels <= 2;
  for (std::uint32_t x = 0; x < in.width; ++x, work += 4) {
    const std::uint8_t* p = pixelAt(in, y, x);
    work[0] = grey ? p[0] : p[2 * s];
    work[1] = grey ? p[0] : p[s];
    work[2] = p[0];
    work[3] = 0;
  }
}

// Row y of the result in the array's layout, `strength` percent of the way
// from the input: what the command writes for the picture. For grey the
// engine gives three equal bytes (it maps equal bytes alike), of which the
// command's Rec. 601 luma is that byte again.
void rowOut(const PixelArray& in, std::uint32_t y, const unsigned char* work, int strength, std::uint8_t* out) {
  if (in.channels == 3 && strength >= 100) {
    copyRowOut(work, out, in.width);
    return;
  }
  const std::ptrdiff_t s = in.sampleStride;
  const int colours = in.channels <= 2 ? 1 : 3;
  const std::uint32_t percent = static_cast<std::uint32_t>(strength);
  for (std::uint32_t x = 0; x < in.width; ++x, work += 4, out += in.channels) {
    const std::uint8_t* p = pixelAt(in, y, x);
    for (int c = 0; c < colours; ++c) out[c] = strengthBlend(p[c * s], work[2 - c], percent);
    if (colours < in.channels) out[colours] = p[colours * s];
  }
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
                                              kEngineBuffers, threads);
  // The engine refuses only when it cannot have its buffers: that is no enhancement.
  if (result != 0) work.reset();
  return work;
}

ArrayOutcome enhanceLayout(const PixelArray& in, std::uint8_t* out, const ArraySettings& settings) {
  const LargeBuffer work = filtered(in, settings.threads, [&](std::uint32_t y, unsigned char* row) { rowIn(in, y, row); });
  if (!work) return ArrayOutcome::OutOfMemory;
  const std::size_t rowWork = static_cast<std::size_t>(in.width) * 4;
  for (std::uint32_t y = 0; y < in.height; ++y)
    rowOut(in, y, work.get() + y * rowWork, settings.strength, out + y * rowBytes(in));
  return ArrayOutcome::Done;
}

// The array's pixels packed, as the lightness split reads them: the array's own
// memory when it is packed already, else `copy`.
const std::uint8_t* packedPixels(const PixelArray& in, std::unique_ptr<std::uint8_t[]>& copy) {
  const std::ptrdiff_t channels = in.channels;
  if (in.sampleStride == 1 && in.pixelStride == channels &&
      in.rowStride == static_cast<std::ptrdiff_t>(rowBytes(in)))
    return in.data;
  copy.reset(new std::uint8_t[pixelCount(in) * in.channels]);
  std::uint8_t* to = copy.get();
  for (std::uint32_t y = 0; y < in.height; ++y)
    for (std::uint32_t x = 0; x < in.width; ++x, to += channels)
      for (int c = 0; c < in.channels; ++c) to[c] = pixelAt(in, y, x)[c * in.sampleStride];
  return copy.get();
}

// --keep-colour on a colour array (an sRGB picture: an array carries no
// profile): its lightness through the filter as grey, then joined again with
// its own colour, `strength` percent of the change kept; alpha as it was.
ArrayOutcome enhanceLightness(const PixelArray& in, std::uint8_t* out, const ArraySettings& settings) {
  const std::size_t count = pixelCount(in);
  LightnessSplit split;
  std::unique_ptr<std::uint8_t[]> grey(new std::uint8_t[count]);
  {
    std::unique_ptr<std::uint8_t[]> copy;
    std::string notice;  // only a profile that cannot be used has one
    splitLightness(packedPixels(in, copy), in.channels, count, nullptr, 0, settings.threads, PixelProgress{}, split,
                   grey.get(), notice);
  }
  const LargeBuffer work = filtered(in, settings.threads, [&](std::uint32_t y, unsigned char* row) {
    const std::uint8_t* g = grey.get() + static_cast<std::size_t>(y) * in.width;
    for (std::uint32_t x = 0; x < in.width; ++x, row += 4) row[0] = row[1] = row[2] = g[x], row[3] = 0;
  });
  if (!work) return ArrayOutcome::OutOfMemory;
  grey.reset();
  // The filter's RGB result, packed; for RGB it is the output itself, joined in place.
  std::unique_ptr<std::uint8_t[]> rgbCopy;
  std::uint8_t* rgb = out;
  if (in.channels == 4) {
    rgbCopy.reset(new std::uint8_t[count * 3]);
    rgb = rgbCopy.get();
  }
  const std::size_t rowWork = static_cast<std::size_t>(in.width) * 4;
  for (std::uint32_t y = 0; y < in.height; ++y)
    copyRowOut(work.get() + y * rowWork, rgb + static_cast<std::size_t>(y) * in.width * 3, in.width);
  joinLightness(split, rgb, settings.strength, settings.threads, PixelProgress{}, rgb);
  if (in.channels == 3) return ArrayOutcome::Done;
  for (std::uint32_t y = 0; y < in.height; ++y)
    for (std::uint32_t x = 0; x < in.width; ++x, rgb += 3, out += 4) {
      std::memcpy(out, rgb, 3);
      out[3] = pixelAt(in, y, x)[3 * in.sampleStride];
    }
  return ArrayOutcome::Done;
}

}  // namespace

ArrayOutcome enhanceArray(const PixelArray& in, std::uint8_t* out, const ArraySettings& settings) {
  try {
    if (settings.keepColour && in.channels >= 3) return enhanceLightness(in, out, settings);
    return enhanceLayout(in, out, settings);
  } catch (const std::bad_alloc&) {
    return ArrayOutcome::OutOfMemory;
  }
}
