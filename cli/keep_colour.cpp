// --keep-colour (see keep_colour.h).
#include "cli/keep_colour.h"

#include "cli/batch_runner.h"
#include "cli/interrupt.h"

namespace {

bool ctrlC(void*) { return interrupted(); }

}  // namespace

bool splitColour(const ImageFile& original, KeptColour& kept, ProgressDisplay& display, const std::string& name) {
  if (original.channels < 3) return true;
  kept.lightness = blankLike(original, 1);
  kept.lightness.iccProfile.clear();  // the grey bytes are on the lightness scale, not in the picture's space
  const std::size_t count = static_cast<std::size_t>(original.width) * original.height;
  std::string notice;
  const bool done = splitLightness(original.pixels.data(), original.channels, count, original.iccProfile.data(),
                                   original.iccProfile.size(), usableProcessors(), {ctrlC, nullptr}, kept.split,
                                   kept.lightness.pixels.data(), notice);
  if (!notice.empty()) showNotice(display, name + ": " + notice);
  kept.active = true;
  return done;
}

ImageFile withKeptColour(KeptColour& kept, ImageFile enhanced, int strength) {
  // In place: each chunk of pixels is read before it is written.
  joinLightness(kept.split, enhanced.pixels.data(), strength, usableProcessors(), {ctrlC, nullptr},
                enhanced.pixels.data());
  kept.lightness = ImageFile();
  return enhanced;
}
