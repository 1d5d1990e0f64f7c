// Lightness apart and back (see lightness_split.h).
#include "colour/lightness_split.h"

#include <algorithm>
#include <new>

namespace {

// The lightness `percent` of the way to the enhanced one, to the nearest unit
// (halves up), as --strength blends bytes without the option.
std::int32_t blended(std::int32_t read, std::int32_t enhanced, std::int32_t percent) {
  const std::int32_t target = std::clamp(enhanced, 0, 65535);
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
    const std::uint8_t before = split.scale.greyOf[lightness];
    const std::int32_t change = lightnessOf[enhanced[i * 3]] - lightnessOf[before];
    lightness = static_cast<std::uint16_t>(blended(lightness, lightness + change, percent));
  }
}

}  // namespace

bool splitLightness(const std::uint8_t* pixels, int channels, std::size_t count, const std::uint8_t* profile,
                    std::size_t profileSize, int threads, PixelProgress progress, LightnessSplit& split,
                    std::uint8_t* grey, std::string& notice, int bitDepth) {
  if (!openColourSpace(profile, profileSize, channels, split.space, notice, bitDepth)) throw std::bad_alloc();
  split.scale = makeLightnessScale();
  split.lab.reset(new std::uint16_t[count * 3]);  // fits: the picture itself holds at least 3 bytes a pixel
  split.count = count;
  return inPixelChunks(count, threads, progress, [&](std::size_t begin, std::size_t end) {
    pixelsToLab(split.space, pixels + begin * pixelBytesOf(split.space), split.lab.get() + begin * 3, end - begin);
    greyOfChunk(split, grey, begin, end);
  });
}

bool joinLightness(LightnessSplit& split, const std::uint8_t* enhanced, int percent, int threads,
                   PixelProgress progress, std::uint8_t* rgb) {
  const std::int32_t kept = std::clamp(percent, 0, 100);
  return inPixelChunks(split.count, threads, progress, [&](std::size_t begin, std::size_t end) {
    newLightnessOfChunk(split, enhanced, kept, begin, end);
    labToPixels(split.space, split.lab.get() + begin * 3, rgb + begin * 3 * (split.space.bitDepth / 8), end - begin);
  });
}
