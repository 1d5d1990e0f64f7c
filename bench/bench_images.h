// Photo-like WorkImages for the engine benchmarks: smooth shading, coloured
// shapes, deep shadows, highlights and grain. Generated once per size.
#pragma once

#include <cstddef>
#include <vector>

struct BenchImage {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> pixels;  // 4 bytes per pixel, rows packed
  std::size_t pixelCount() const { return static_cast<std::size_t>(width) * height; }
};

// The processors this process may run on (its affinity, as taskset sets it).
int cpusOfThisProcess();

// A 3:2 image of about this many megapixels, shared between benchmarks.
const BenchImage& photoImage(int megapixels);

// A scanned page of the same size: light paper with lines of dark text, the
// case where nearly every pixel reaches the black/white-point counts.
const BenchImage& scanImage(int megapixels);
