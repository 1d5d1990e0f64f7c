// The --verbose lines of one file: how long each stage took, and what of the
// input its output holds. Main thread of the process that runs the file.
#pragma once

#include <string>
#include <vector>

#include "imagefiles/image_files.h"
#include "imagefiles/metadata/metadata_copy.h"

// Seconds of each stage, summed over the file's pages.
struct StageTimes {
  double decode = 0;    // the pixels as read
  double copy = 0;      // into the host's bitmap
  double filter = 0;    // the plug-in's call: its copies in and out and the engine
  double layout = 0;    // --keep-colour's conversions (the rest of the layout is made row by row as it is encoded)
  double encode = 0;    // the output with its layout, and the comparison picture
  double metadata = 0;  // read from the input and written into the output
};

// "decode 0.137 s, copy 0.031 s, filter 0.119 s, layout 0.000 s, encode 0.095 s, metadata 0.036 s"
std::string stagesLine(const StageTimes& times);
// "kept: ICC profile, resolution, EXIF, XMP; left out: the EXIF thumbnail". `written` is
// the first page as written, `notices` what the write said was left out.
std::string keptLine(const ImageFile& written, std::size_t pages, const SourceMetadata* metadata, ImageKind kind,
                     const std::vector<std::string>& notices);
