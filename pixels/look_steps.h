// The steps of the command's looks, on rows of pixels before and after the
// one call of the filter, which itself stays as it is. Pure functions on
// memory; the calling thread runs them, and they ask `progress` between bands
// of rows whether to go on; the rows are shared out among `threads` threads
// (platform/helper_threads.h), the caller one of them, which alone tells
// `progress`. The same bytes on any number of threads.
//
// Before the filter, on the picture as read (`channels` 1 grey, 2 grey +
// alpha, 3 RGB, 4 RGB + alpha, alpha last and left as it is; `bitDepth` 8 or
// 16, native-endian; rows packed):
// - flattenPaper: the page's background, estimated on blocks far larger than
//   any stroke of text, divided out, so that paper is white however the light
//   fell on it; then its levels set: the paper white, the darkest ink black.
// - liftLightness: the lightness lifted on CIE L* (sRGB taken), by an amount
//   chosen from the picture's own histogram: a dim picture's median L* moved
//   toward the middle, a bright one left alone. Each pixel's linear RGB is
//   scaled as one, so its hue stays and no channel is pushed past white.
// After the filter, on the picture it was given (`before`) and its result
// (`after`), both 3 bytes a pixel, rows packed; `after` is changed:
// - guardNoise: in flat areas the filter's change is applied as a smooth gain
//   of the picture it was given instead of byte by byte, so grain and sensor
//   noise are not sharpened along with the contrast.
// - giveBackTones: of what the filter took from the darkest tones (and added
//   to the brightest) a share is given back, so shadows and highlights keep
//   their detail; no channel the filter took to 0 (or 255) stays there
//   unless it was there before.
#pragma once

#include <cstddef>
#include <cstdint>

// The amounts of the steps: 0 leaves a step out, 100 is its full amount.
struct LookSteps {
  bool paper = false;
  std::int32_t lift = 0;
  std::int32_t noiseGuard = 0;
  std::int32_t shadows = 0;
  std::int32_t highlights = 0;
};

inline bool stepsBeforeFilter(const LookSteps& steps) { return steps.paper || steps.lift > 0; }
inline bool stepsAfterFilter(const LookSteps& steps) {
  return steps.noiseGuard > 0 || steps.shadows > 0 || steps.highlights > 0;
}

// Told the rows done of the rows to do; false stops the step (what it has
// changed stays changed: the caller drops the picture).
struct StepProgress {
  bool (*report)(void* context, std::uint32_t done, std::uint32_t total) = nullptr;
  void* context = nullptr;
};

// False when stopped, or for channels outside 1..4 or a depth other than 8 or 16 (nothing written).
bool flattenPaper(std::uint8_t* pixels, int channels, int bitDepth, std::uint32_t width, std::uint32_t height,
                  int threads, StepProgress progress);
// `amount` 0..100 (clamped): 100 takes the median L* to 50, less part of the way.
bool liftLightness(std::uint8_t* pixels, int channels, int bitDepth, std::uint32_t width, std::uint32_t height,
                   std::int32_t amount, int threads, StepProgress progress);
// `amount` 0..100 (clamped): 100 puts flat areas wholly to the smooth gain.
// Runs out of memory with std::bad_alloc (four floats a pixel).
bool guardNoise(const std::uint8_t* before, std::uint8_t* after, std::uint32_t width, std::uint32_t height,
                std::int32_t amount, int threads, StepProgress progress);
// `shadows`, `highlights` 0..100 (clamped): the share given back of the darkest tones' and brightest tones' change.
bool giveBackTones(const std::uint8_t* before, std::uint8_t* after, std::uint32_t width, std::uint32_t height,
                   std::int32_t shadows, std::int32_t highlights, int threads, StepProgress progress);
