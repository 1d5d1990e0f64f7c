// The --verbose lines of one file: how long each stage took, and what of the
// input its output holds. Main thread of the process that runs the file.
#pragma once

#include <string>
#include <vector>

#include "cli/metadata_copy.h"
#include "imagefiles/image_files.h"

struct StageTimes {
  double read = 0;  // the pixels of every page and the metadata
  double filter = 0;
  double write = 0;  // the output and the comparison picture
};

// "read 0.120 s, filter 0.300 s, write 0.080 s"
std::string stagesLine(const StageTimes& times);
// "kept: ICC profile, resolution, EXIF, XMP; left out: the EXIF thumbnail". `written` is
// the first page as written, `notices` what the write said was left out.
std::string keptLine(const ImageFile& written, std::size_t pages, const SourceMetadata* metadata, ImageKind kind,
                     const std::vector<std::string>& notices);
