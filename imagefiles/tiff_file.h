// TIFF files through libtiff: 8- and 16-bit grey or RGB,
// with or without alpha, in any compression libtiff decodes; other layouts
// (palette, CMYK, YCbCr, bilevel) are read through libtiff's RGBA path.
// Written as 8-bit, contiguous, Deflate-compressed. Internal to imagefiles/. Any thread.
#pragma once

#include <string>

#include "imagefiles/image_files.h"

bool readTiffFile(const std::string& path, const ReadOptions& options, ImageFile& image, std::string& error);
bool writeTiffFile(const std::string& path, const ImageFile& image, const WriteOptions& options, std::string& error);
