// JPEG through libjpeg-turbo: grey or colour (not CMYK, not lossless) in,
// with the ICC profile and the JFIF density; a truncated file is an error, not
// a picture with a grey bottom. Rows' memory grows as they decode; a
// progressive file's coefficients are bounded by the data its size needs, and
// its scans by a limit for hostile files. Internal to imagefiles/.
#pragma once

#include <cstdio>
#include <string>

#include <jpeglib.h>

#include "imagefiles/image_files.h"

bool readJpegFile(std::FILE* file, const std::string& path, const ReadOptions& options, ImageFile& image,
                  std::string& error);
bool writeJpegFile(std::FILE* file, const std::string& path, const ImageFile& image, const WriteOptions& options,
                   std::string& error);
