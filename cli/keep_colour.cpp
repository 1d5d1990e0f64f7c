// --keep-colour (see keep_colour.h).
#include "cli/keep_colour.h"

#include "cli/interrupt.h"

namespace {

// The filter replies at 10 and 90 percent; the conversions take the tenth before and the tenth after.
constexpr int kShareWidth = 10;

// The filter's percentages a conversion moves through: from `first` (told already,
// by the filter or as the start) for kShareWidth, and the last one told.
struct Share {
  const KeptColour* kept;
  int first;
  int last;
};

bool report(void* context, std::size_t taken, std::size_t total) {
  auto* share = static_cast<Share*>(context);
  const int percent = share->first + static_cast<int>(total == 0 ? 0 : taken * kShareWidth / total);
  if (percent > share->last && share->kept->progress) {
    share->last = percent;
    share->kept->progress(share->kept->progressContext, percent);
  }
  return !interrupted();
}

}  // namespace

bool splitColour(const ImageFile& original, KeptColour& kept, int processors, ProgressDisplay& display,
                 const std::string& name, ProgressFunction progress, void* context, ColourSpaceCache* colourSpaces) {
  if (original.channels < 3) return true;
  kept.colourSpaces = colourSpaces;
  kept.progress = progress;
  kept.progressContext = context;
  kept.lightness = blankLike(original, 1);
  kept.lightness.iccProfile.clear();  // the grey bytes are on the lightness scale, not in the picture's space
  const std::size_t count = static_cast<std::size_t>(original.width) * original.height;
  std::string notice;
  Share share{&kept, 0, 0};
  const bool done = splitLightness(original.pixels.data(), original.channels, count, original.iccProfile.data(),
                                   original.iccProfile.size(), processors, {report, &share}, kept.split,
                                   kept.lightness.pixels.data(), notice, original.bitDepth, colourSpaces);
  if (!notice.empty()) showNotice(display, name + ": " + notice);
  kept.active = true;
  if (original.bitDepth == 16) kept.original = original.pixels.data();
  return done;
}

void joinKeptColour(KeptColour& kept, BitmapBuffer& result, int strength, int processors) {
  // In place, over the result's rows, which lie one after another: each chunk of pixels is read before it is written.
  Share share{&kept, 90, 90};
  std::uint8_t* rgb = result.row(0);
  if (kept.split.space.bitDepth == 16) {
    kept.colour.resize(kept.split.count * 6);  // fits: the picture as read holds as much
    rgb = kept.colour.data();
  }
  joinLightness(kept.split, result.row(0), strength, processors, {report, &share}, rgb, kept.original);
  keepColourSpace(kept.colourSpaces, kept.split.space);
}
