// A deliberately plain model of the tone mapping, written straight from the
// definitions without any of the engine's shortcuts (no skipped blocks, no
// shared cells, no factored blends). Tests compare the engine with it byte for
// byte. Single-threaded.
//
// It is not independent of the engine: it reuses otsuThreshold,
// histogramSpread, bandCount, bandSpan, buildLevelsMap and the stored
// BaseToneTable, so a fault in those would pass here unseen. The independent
// check of a whole run is the Python reference model (tests/reference), which
// shares no code with the engine.
#pragma once

#include <cstdint>
#include <vector>

namespace literal {

// Three full channel histograms and the two walks.
void channelLevels(const unsigned char* work, int width, int height, int* black, int* white);

// The four-product blend for every sample, positions in 64-bit integers.
void resample(const unsigned char* src, int srcCols, int srcRows, unsigned char* out, int dstCols, int dstRows);

// Each cell the mean of its clipped 5 x 5 block, summed cell by cell.
void smooth(unsigned char* grid, int gridCols, int gridRows);

// Every tile counted straight from the grey plane.
std::vector<unsigned char> thresholdGrid(const std::vector<unsigned char>& luma, int width, int height,
                                         int globalThreshold);

struct Options {
  bool smoothGrid = true;  // false: as when the smoothing scratch is not available
};

// The whole run on a copy of the image.
std::vector<unsigned char> toneMap(std::vector<unsigned char> work, int width, int height, Options options = {});

}  // namespace literal
