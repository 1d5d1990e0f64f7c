// PNG through libpng: any bit depth, palette and transparency in; 8 bits a
// sample out, with the ICC profile and the resolution. Internal to imagefiles/.
#pragma once

#include <cstdio>
#include <string>

#include "imagefiles/image_files.h"

bool readPngFile(std::FILE* file, const std::string& path, const ReadOptions& options, ImageFile& image,
                 std::string& error);
bool writePngFile(std::FILE* file, const std::string& path, const ImageFile& image, const WriteOptions& options,
                  std::string& error);
