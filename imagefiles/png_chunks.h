// PNG's colour chunks (gAMA, cHRM, sRGB, bKGD, tIME, an aspect-only pHYs) and text chunks, read into and
// written from PngColour. Called inside the reader's and writer's setjmp
// frames: they hold no C++ object across a libpng call. Internal to
// imagefiles/. Any thread.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <png.h>

#include "imagefiles/image_files.h"

// Whether every text chunk of the file (read from its current place, which is
// kept) declares at most `cap` bytes; false for a file whose chunks cannot be
// walked. `stale` gets the notices for the chunks that are never carried
// (sBIT, hIST, sPLT), each once.
bool textWithinCap(std::FILE* file, std::size_t cap, std::vector<std::string>& stale);
// The frames of an animated PNG (APNG) that the read leaves out: libpng reads
// the still picture only, which may be the first frame or none. 0 for a still
// PNG. Read from the file's current place, which is kept.
std::uint32_t framesLeftOut(std::FILE* file);
// What a libpng message about an ICC profile says a user can act on: the
// reason after "profile 'NAME': VALUE: ", or the whole message.
const char* profileReason(const char* message);
// After png_read_end(png, info), so text after the pixels is seen too.
void readPngColour(png_structp png, png_infop info, ImageFile& image);
// Before png_write_info; `texts` (the caller's, outside the setjmp frame)
// holds the chunk records libpng copies from, `metadata`'s text chunks first.
void setPngColour(png_structp png, png_infop info, const ImageFile& image, const std::vector<TextChunk>& metadata,
                  std::vector<png_text>& texts);
// The text chunks PNG readers look in for the comment, IPTC and XMP (as exiv2
// and ImageMagick store them): the comment as a compressed iTXt "Description",
// the Photoshop resources as ImageMagick's hex "Raw profile type iptc", the
// XMP packet as an iTXt "XML:com.adobe.xmp". EXIF has a chunk of its own.
std::vector<TextChunk> metadataTextChunks(const MetadataBlocks& blocks);
