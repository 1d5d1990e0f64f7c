// The way back from L*a*b* to 8-bit RGB computed directly for a matrix-shaper
// profile, giving Little CMS's own bytes at a fraction of its full evaluation's
// cost. Made on one thread with the colour space; used on several at once.
//
// Little CMS takes a 16-bit L*a*b* to XYZ, through the inverse of the
// profile's colorant matrix to linear RGB, and through each channel's reversed
// curve to a byte. That last step is a staircase in the linear value, so each
// channel keeps the 255 linear values where its byte steps up, found once with
// the library's own reversed curve. A pixel is then the matrix product and a
// search among the steps; a channel whose linear value lies so near a step
// (or outside 0..1) that float rounding could put it on the other side is left
// to the library, so the bytes are the library's either way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

constexpr int kDirectBins = 1 << 16;  // of the linear values 0..1, for a first guess at the byte

struct DirectWayBack {
  double toLinear[3][3] = {};  // XYZ (D50, 0..1) -> linear RGB: the inverse of the colorants
  float steps[3][257] = {};    // per channel: steps[c][b], the least linear value whose byte is b (1..255);
                               // steps[c][256] is infinite, so that a search stops at 255
  std::uint8_t firstByte[3][kDirectBins + 1] = {};  // the byte of each bin's least value, a search's start
  bool clipsOutside = false;                        // values below 0 give byte 0 and above 1 give 255, on every channel
};

// The direct way back for `profile` (a cmsHPROFILE) when it is a matrix shaper
// whose reversed curves only rise, checked against `fromLab` (the library's
// full evaluation, TYPE_Lab_16 to TYPE_RGB_8) on a grid of colours; null
// otherwise (the library's evaluation is then used alone).
std::unique_ptr<DirectWayBack> makeDirectWayBack(void* profile, void* fromLab);

// `count` L, a, b triplets into 3 bytes a pixel through `fromLab` (as above),
// directly where it gives the same bytes.
void labToBytes(const DirectWayBack& direct, void* fromLab, const std::uint16_t* lab, std::uint8_t* rgb,
                std::size_t count);
