// Generated test images in the WorkImage layout (4 bytes per pixel, rows
// packed). Byte 3 of every pixel holds a marker pattern, so tests can see that
// nothing writes it.
#pragma once

#include <cstdint>
#include <vector>

enum class Scene {
  PlainPage,  // a light page with faint grain: little contrast anywhere
  TwoLevel,   // dark strokes on a light page, like a scanned text
  Ramp,       // a diagonal grey ramp over the full range
  Noise,      // independent random bytes
  Photo,      // smooth coloured shapes, shadows, highlights and grain
  Dim,        // a photo squeezed into 40..200, so the levels stretch applies
};

std::vector<unsigned char> makeImage(int width, int height, Scene scene, std::uint32_t seed = 1);

// The byte 3 pattern makeImage uses for pixel i.
unsigned char markerByte(std::size_t i);

const char* sceneName(Scene scene);
