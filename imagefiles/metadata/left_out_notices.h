// The notices for what an output's kind has no place for, as the command
// shows them. Any thread.
#pragma once

#include <string>
#include <vector>

#include "imagefiles/image_files.h"

// What of a PNG's own chunks (text, background, aspect ratio) the output kind cannot hold
// (its colour chunks go into EXIF, see addPngColour).
std::vector<std::string> colourNotices(const ImageFile& image, ImageKind outputKind);
// The notice for metadata tags the TIFF writer could not hold.
std::string leftOutTags(const std::vector<std::string>& names);
