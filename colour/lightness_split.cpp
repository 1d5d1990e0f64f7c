// Lightness apart and back (see lightness_split.h).
#include "colour/lightness_split.h"

#include <algorithm>
#include <new>

namespace {

// The lightness `percent` of the way to the enhanced one, to the nearest unit
// (halves up), as --strength blends bytes without the option.
std::int32_t blended(std::int32_t read, std::int32_t enhanced, std::int32_t percent) {
  // Clamped before the blend, so with `percent` in 0..100 the result stays within 0..65535 and the
  // sum, at most 6553550, fits 32 bits.
  const std::int32_t target = std::clamp(enhanced, 0, 65535);
  // Read 1000, target 1003 and 50 percent give (50000 + 50150 + 50) / 100 = 1002.
  return (read * (100 - percent) + target * percent + 50) / 100;
}

void greyOfChunk(const LightnessSplit& split, std::uint8_t* grey, std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end; ++i) grey[i] = split.scale.greyOf[split.lab[i * 3]];
}

void newLightnessOfChunk(LightnessSplit& split, const std::uint8_t* enhanced, std::int32_t percent, std::size_t begin,
                         std::size_t end) {
  const std::int32_t* lightnessOf = split.scale.lightnessOf.data();
  for (std::size_t i = begin; i < end; ++i) {
    std::uint16_t& lightness = split.lab[i * 3];
    // Looked up again from the stored lightness, which must still be as `greyOfChunk` saw it: a
    // byte the filter left alone then gives a change of 0 and the exact lightness stays.
    const std::uint8_t before = split.scale.greyOf[lightness];
    const std::int32_t change = lightnessOf[enhanced[i * 3]] - lightnessOf[before];
    lightness = static_cast<std::uint16_t>(blended(lightness, lightness + change, percent));
  }
}

// 16-bit RGB for pixels [begin, end) of a chunk: the original's samples with
// the change from `before` (the lightness as read, converted back) to `after`.
void addColourChange(const LightnessSplit& split, const std::uint8_t* original, const std::uint16_t* before,
                     std::uint16_t* after, std::size_t begin, std::size_t end) {
  const auto* in = reinterpret_cast<const std::uint16_t*>(original);
  const std::size_t channels = static_cast<std::size_t>(split.space.channels);
  for (std::size_t i = 0; i < end - begin; ++i)
    for (std::size_t c = 0; c < 3; ++c) {
      const std::int32_t sample = in[(begin + i) * channels + c] + after[i * 3 + c] - before[i * 3 + c];
      after[i * 3 + c] = static_cast<std::uint16_t>(std::clamp(sample, 0, 65535));
    }
}

}  // namespace

bool splitLightness(const std::uint8_t* pixels, int channels, std::size_t count, const std::uint8_t* profile,
                    std::size_t profileSize, int threads, PixelProgress progress, LightnessSplit& split,
                    std::uint8_t* grey, std::string& notice, int bitDepth, ColourSpaceCache* cache) {
  if (!takeColourSpace(cache, profile, profileSize, channels, split.space, notice, bitDepth)) throw std::bad_alloc();
  split.scale = makeLightnessScale();
  split.lab.reset(new std::uint16_t[count * 3]);  // fits: the picture itself holds at least 3 bytes a pixel
  split.count = count;
  return inPixelChunks(count, threads, progress, [&](std::size_t begin, std::size_t end) {
    pixelsToLab(split.space, pixels + begin * pixelBytesOf(split.space), split.lab.get() + begin * 3, end - begin);
    greyOfChunk(split, grey, begin, end);
  });
}

bool joinLightness(LightnessSplit& split, const std::uint8_t* enhanced, int percent, int threads,
                   PixelProgress progress, std::uint8_t* rgb, const std::uint8_t* original) {
  const std::int32_t kept = std::clamp(percent, 0, 100);
  const bool change = original && split.space.bitDepth == 16;
  return inPixelChunks(split.count, threads, progress, [&](std::size_t begin, std::size_t end) {
    std::uint16_t before[kPixelsPerChunk * 3];  // a chunk's colour as read, through the conversion and back
    if (change)
      labToPixels(split.space, split.lab.get() + begin * 3, reinterpret_cast<std::uint8_t*>(before), end - begin);
    newLightnessOfChunk(split, enhanced, kept, begin, end);
    std::uint8_t* out = rgb + begin * 3 * (split.space.bitDepth / 8);
    labToPixels(split.space, split.lab.get() + begin * 3, out, end - begin);
    if (change) addColourChange(split, original, before, reinterpret_cast<std::uint16_t*>(out), begin, end);
  });
}
