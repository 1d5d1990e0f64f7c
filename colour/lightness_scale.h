// The scale between CIE L* and the 8-bit grey the filter takes: a lightness
// becomes the sRGB byte of the neutral grey of that lightness, so the filter
// sees a colour picture's lightness as it would see the same picture in grey,
// and a neutral sRGB pixel keeps its byte. Pure tables; any thread.
#pragma once

#include <cstdint>
#include <vector>

// L* in Little CMS's 16-bit encoding: 0..65535 is 0..100.
struct LightnessScale {
  std::vector<std::uint8_t> greyOf;       // 65536 entries: the nearest grey byte of each lightness
  std::vector<std::int32_t> lightnessOf;  // 256 entries: the lightness of each grey byte, rounded
};

// greyOf[lightnessOf[g]] == g for every byte g: the scale round-trips every grey.
LightnessScale makeLightnessScale();
