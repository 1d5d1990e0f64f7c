// JPEG through libjpeg-turbo: grey or colour (not CMYK) in, with the ICC
// profile and the JFIF density; a truncated file is an error, not a picture
// with a grey bottom. Internal to imagefiles/.
#pragma once

#include <cstdio>
#include <string>

#include <jpeglib.h>

#include "imagefiles/image_files.h"

bool readJpegFile(std::FILE* file, const std::string& path, const ReadOptions& options, ImageFile& image,
                  std::string& error);
bool writeJpegFile(std::FILE* file, const std::string& path, const ImageFile& image, const WriteOptions& options,
                   std::string& error);
