// --keep-colour around the filter: a colour picture goes to the filter as the
// grey of its lightness, and the filter's result comes back as that lightness
// with the picture's own colour (colour/lightness_split.h). A grey picture
// goes as it is, so it comes out as without the option. Main thread; the
// conversions run on `processors` threads.
#pragma once

#include <string>
#include <vector>

#include "cli/plugin_session.h"
#include "cli/progress_display.h"
#include "colour/lightness_split.h"
#include "hostkit/bitmap_buffer.h"
#include "imagefiles/image_files.h"

struct KeptColour {
  bool active = false;                     // false: the picture goes to the filter as it is
  LightnessSplit split;                    // the picture's L*a*b*
  ImageFile lightness;                     // what the filter takes: one grey byte a pixel
  std::vector<std::uint8_t> colour;        // a 16-bit picture's new RGB, 6 bytes a pixel (an 8-bit one's is the result)
  const std::uint8_t* original = nullptr;  // a 16-bit picture's pixels as split, which outlive the join
  ProgressFunction progress = nullptr;     // told the filter's percentages, as its replies are
  void* progressContext = nullptr;
  ColourSpaceCache* colourSpaces = nullptr;  // where the split's colour space came from, and goes back after the join
};

// Splits `original` when it has colour; a profile that cannot be used is
// named in a notice (`name` is the page as messages call it). The conversions
// tell `progress` the percentages the filter's own replies leave free: 0 to 10
// before the filter, 90 to 100 after it. False when a Ctrl-C stopped it; runs
// out of memory with std::bad_alloc. The colour space comes from
// `colourSpaces` when it holds the one of this picture's profile (null: none).
bool splitColour(const ImageFile& original, KeptColour& kept, int processors, ProgressDisplay& display,
                 const std::string& name, ProgressFunction progress, void* context,
                 ColourSpaceCache* colourSpaces = nullptr);
// The filter's result for `kept.lightness` as the picture's RGB with the new
// lightness, `strength` percent of the way from the lightness as read: in
// place for an 8-bit picture, into `kept.colour` for a 16-bit one (std::bad_alloc
// when there is no memory for it). `result` is the plug-in's, its rows packed
// (3 bytes a pixel, no gap).
// A Ctrl-C leaves it unfinished (the writer that follows stops at once).
// The colour space then goes back to the cache it came from.
void joinKeptColour(KeptColour& kept, BitmapBuffer& result, int strength, int processors);
