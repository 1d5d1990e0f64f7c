// --keep-colour (see keep_colour.h).
#include "cli/keep_colour.h"

#include <new>

#include "cli/batch_runner.h"

void splitColour(const ImageFile& original, KeptColour& kept, ProgressDisplay& display, const std::string& name) {
  if (original.channels < 3) return;
  kept.lightness = blankLike(original, 1);
  kept.lightness.iccProfile.clear();  // the grey bytes are on the lightness scale, not in the picture's space
  const std::size_t count = static_cast<std::size_t>(original.width) * original.height;
  std::string notice;
  if (!splitLightness(original.pixels.data(), original.channels, count, original.iccProfile.data(),
                      original.iccProfile.size(), usableProcessors(), kept.split, kept.lightness.pixels.data(), notice))
    throw std::bad_alloc();
  if (!notice.empty()) showNotice(display, name + ": " + notice);
  kept.active = true;
}

ImageFile withKeptColour(KeptColour& kept, ImageFile enhanced, int strength) {
  // In place: each band of pixels is read before it is written.
  joinLightness(kept.split, enhanced.pixels.data(), strength, usableProcessors(), enhanced.pixels.data());
  kept.lightness = ImageFile();
  return enhanced;
}
