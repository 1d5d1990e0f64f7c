// A colour picture taken apart into its lightness and its colour, and put
// together again with a new lightness: the command's --keep-colour. The
// lightness goes to the filter as grey bytes (see lightness_scale.h); the
// picture's own a* and b* wait here in CIE L*a*b* for its return. Called on
// one thread; the conversions run on `threads` threads, reporting progress
// between chunks of pixels (pixel_bands.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "colour/colour_space.h"
#include "colour/lightness_scale.h"
#include "colour/pixel_bands.h"

struct LightnessSplit {
  ColourSpace space;
  LightnessScale scale;
  std::unique_ptr<std::uint16_t[]> lab;  // L, a, b of every pixel as read (not zeroed first: all written at once)
  std::size_t count = 0;
};

// Takes `count` pixels of `channels` (3 RGB, 4 RGBA: alpha is passed over) of
// `bitDepth` (8, or 16: native-endian samples, 2 bytes each),
// described by the ICC profile `profile` (`profileSize` bytes, 0 for none:
// sRGB), into `split`, and writes the grey of each pixel's lightness into
// `grey` (1 byte a pixel). `notice` says when the profile could not be used
// (sRGB is then). Throws std::bad_alloc when memory for the conversion runs
// out; false when `progress` stopped it (`grey` is then partly written).
// The colour space comes through `cache` when one is given (colour_space.h):
// the caller gives it back with keepColourSpace(cache, split.space).
bool splitLightness(const std::uint8_t* pixels, int channels, std::size_t count, const std::uint8_t* profile,
                    std::size_t profileSize, int threads, PixelProgress progress, LightnessSplit& split,
                    std::uint8_t* grey, std::string& notice, int bitDepth = 8, ColourSpaceCache* cache = nullptr);

// Writes 3 samples a pixel into `rgb`, of the bits the split was made from
// (3 bytes, or 6 at 16 bits): the picture's own colour with the
// filter's lightness. `enhanced` is the filter's result for the grey (3 equal
// bytes a pixel). The filter's change of grey is added to the picture's own
// lightness, so the fraction of a grey level that a byte cannot carry stays,
// and `percent` (0..100) of that change is kept: 0 gives the lightness as read.
// `rgb` may be `enhanced` itself when the samples are bytes. Consumes the split's L*a*b* (rewritten in
// place). False when `progress` stopped it (`rgb` is then partly written).
// `original`, for a split of 16-bit samples, is the pixels as split (their
// channels, alpha passed over): the change of colour the new lightness makes
// is added to them, so the conversion's own small error cancels and `percent`
// 0 gives their samples back exactly. Null converts the lightness alone.
bool joinLightness(LightnessSplit& split, const std::uint8_t* enhanced, int percent, int threads,
                   PixelProgress progress, std::uint8_t* rgb, const std::uint8_t* original = nullptr);
