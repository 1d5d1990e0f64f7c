// The notices for what an output's kind has no place for, as the command
// shows them. Any thread.
#pragma once

#include <string>
#include <vector>

#include "imagefiles/image_files.h"

// What of a PNG's own chunks (text, background, time, an aspect-only pHYs) the
// output kind cannot hold. Its colour chunks are not among them: gAMA and
// cHRM become an ICC profile (pngColourAsProfile), the sRGB chunk EXIF's
// ColorSpace (addPngColour).
std::vector<std::string> colourNotices(const ImageFile& image, ImageKind outputKind);
// The notice for metadata tags the TIFF writer could not hold.
std::string leftOutTags(const std::vector<std::string>& names);
