// The filter on an array's pixels, as the quenta command runs it on a picture's:
// the colour through the plug-in's engine (the same WorkImage, so the same
// bytes), then the picture's own layout again (grey, alpha kept, --strength),
// or --keep-colour's lightness. Knows nothing of Python: the module hands it
// the array's memory as NumPy describes it. Runs on any one thread at a time
// per call; calls on different threads may overlap (the engine is given its
// threads, so no process-wide state is shared).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// An array's pixels where they lie: strides in bytes, any sign, as NumPy's.
struct PixelArray {
  const std::uint8_t* data = nullptr;  // sample 0 of pixel (0, 0)
  int sampleBytes = 1;                 // 1: uint8; 2: uint16 in the machine's byte order
  std::uint32_t height = 0;
  std::uint32_t width = 0;
  int channels = 3;  // 1 grey, 2 grey + alpha, 3 RGB, 4 RGB + alpha
  std::ptrdiff_t rowStride = 0;
  std::ptrdiff_t pixelStride = 0;
  std::ptrdiff_t sampleStride = 1;
};

struct ArraySettings {
  int strength = 100;       // percent of the way from the input to the filter's result
  bool keepColour = false;  // the lightness only (colour arrays)
  int threads = 1;          // the engine's and the conversions' threads
  // --keep-colour: the picture's ICC profile (none: sRGB), and where a notice
  // goes when the profile cannot be used (sRGB is then); may be null.
  const std::uint8_t* profile = nullptr;
  std::size_t profileSize = 0;
  std::string* profileNotice = nullptr;
};

// The most pixels one call takes: the plug-in's WorkImage (4 bytes a pixel)
// stays under 2^32 bytes, so an array the plug-in would refuse is refused here too.
constexpr std::uint64_t kMaxArrayPixels = (std::uint64_t{1} << 30) - 1;

enum class ArrayOutcome { Done, OutOfMemory };

// Writes the enhanced pixels into `out`: height x width x channels samples of
// the input's size, rows packed (a new C-contiguous array), never overlapping
// `in`, which is only read. Its size must be 1..kMaxArrayPixels pixels (the
// caller says why not). 16-bit samples go to the filter as their nearest bytes,
// and the filter's change is carried onto them (pixels/sixteen_bit_change.h),
// `strength` percent of it; --keep-colour joins the new lightness with the
// colour in 16 bits.
ArrayOutcome enhanceArray(const PixelArray& in, std::uint8_t* out, const ArraySettings& settings);
