// A picture's colour space as Little CMS sees it: the transforms between its
// 8- or 16-bit RGB pixels and CIE L*a*b* (D50, 16 bits a value), made from its own ICC
// profile or from sRGB when it has none or one that cannot be used. Made on
// one thread; the transforms may then run on several at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "colour/direct_way_back.h"

struct _cmsContext_struct;  // Little CMS's context (its cmsContext), kept out of the callers' sight

namespace colour_detail {
struct ContextDeleter {
  void operator()(_cmsContext_struct* context) const;
};
struct TransformDeleter {
  void operator()(void* transform) const;
};
}  // namespace colour_detail

// The library's last complaint in a context, for the notice.
struct ColourErrorText {
  char text[256] = "";
};

// A Little CMS context whose complaints go into `error` (which must outlive
// it); null without memory.
_cmsContext_struct* openColourContext(ColourErrorText* error);

struct ColourSpace {
  // Declared first, destroyed last: the context keeps its address and may
  // complain until it is deleted, and the transforms belong to the context.
  std::unique_ptr<ColourErrorText> error;
  std::unique_ptr<_cmsContext_struct, colour_detail::ContextDeleter> context;
  std::unique_ptr<void, colour_detail::TransformDeleter> toLab;    // RGB or RGBA bytes -> L, a, b
  std::unique_ptr<void, colour_detail::TransformDeleter> fromLab;  // L, a, b -> RGB bytes
  std::unique_ptr<DirectWayBack> direct;  // fromLab computed directly (8-bit matrix shapers), or null
  int channels = 3;                       // of the pixels toLab reads: 3, or 4 with alpha (which it passes over)
  int bitDepth = 8;                       // of their samples (and of fromLab's): 8, or 16 in this machine's byte order
};

// The colour space of pixels with `channels` (3 or 4) samples of `bitDepth`
// (8 or 16) bits described by `profile` (`size` bytes; none when size is 0).
// A profile that cannot be used gives sRGB and `notice` says why; false only
// when not even sRGB can be made (no memory), with `notice` saying so.
bool openColourSpace(const std::uint8_t* profile, std::size_t size, int channels, ColourSpace& space,
                     std::string& notice, int bitDepth = 8);

// The last colour space made, kept for the next picture of the same profile,
// channels and bits: making one costs 15-25 ms (Little CMS precalculates the
// way into L*a*b*), more than converting a small picture takes. Whoever
// converts picture after picture (a batch worker, the pages of a file) owns
// one; a picture takes the space out (takeColourSpace) and gives it back when
// it is done (keepColourSpace). The transforms are the same either way, so are
// the bytes. One thread.
struct ColourSpaceCache {
  std::vector<std::uint8_t> profile;  // the key of the space last made: its profile,
  int channels = 0;                   // its pixels' samples
  int bitDepth = 0;                   // and their bits
  std::string notice;                 // what making it said, said again for every picture it serves
  ColourSpace space;                  // empty while a picture has it, or when none is kept
};

// openColourSpace through `cache` (null: none): the kept space when its key is
// this profile's, channels' and bits', else a new one, whose key the cache
// then keeps (and whatever space it kept goes).
bool takeColourSpace(ColourSpaceCache* cache, const std::uint8_t* profile, std::size_t size, int channels,
                     ColourSpace& space, std::string& notice, int bitDepth = 8);
// Gives `space`, taken through `cache` for the key it still keeps, back to it.
void keepColourSpace(ColourSpaceCache* cache, ColourSpace& space);

// The bytes of one pixel toLab reads.
inline std::size_t pixelBytesOf(const ColourSpace& space) {
  return static_cast<std::size_t>(space.channels) * static_cast<std::size_t>(space.bitDepth / 8);
}
// `count` pixels through toLab: 3 values a pixel into `lab`.
void pixelsToLab(const ColourSpace& space, const std::uint8_t* pixels, std::uint16_t* lab, std::size_t count);
// `count` L, a, b triplets through fromLab into 3 samples a pixel (3 bytes, or 6 at 16 bits).
void labToPixels(const ColourSpace& space, const std::uint16_t* lab, std::uint8_t* rgb, std::size_t count);
