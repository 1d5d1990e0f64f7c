// PNG's colour chunks (gAMA, cHRM, sRGB) and text chunks, read into and
// written from PngColour. Called inside the reader's and writer's setjmp
// frames: they hold no C++ object across a libpng call. Internal to
// imagefiles/. Any thread.
#pragma once

#include <cstdio>
#include <vector>

#include <png.h>

#include "imagefiles/image_files.h"

// Whether every text chunk of the file (read from its current place, which is
// kept) declares at most `cap` bytes; false for a file whose chunks cannot be walked.
bool textWithinCap(std::FILE* file, std::size_t cap);
// After png_read_end(png, info), so text after the pixels is seen too.
void readPngColour(png_structp png, png_infop info, ImageFile& image);
// Before png_write_info; `texts` (the caller's, outside the setjmp frame)
// holds the chunk records libpng copies from.
void setPngColour(png_structp png, png_infop info, const ImageFile& image, std::vector<png_text>& texts);
