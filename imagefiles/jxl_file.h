// JPEG XL through libjxl: the first frame, lossy (VarDCT) or lossless, grey or
// colour with alpha, in 8 bits or (where the caller keeps them) 16, turned as
// the codestream says, its colour as an ICC profile (none for sRGB), EXIF and
// XMP from their boxes; the frames after the first of an animation are named
// as left out. Written lossy at a distance from the quality, or lossless, in
// 8 or 16 bits, with the profile, EXIF and XMP boxes. Built into a module of
// its own (jxl_module.h). Any thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "imagefiles/image_files.h"
#include "imagefiles/input_file.h"

// The file's bytes are read once from its descriptor and decoded from memory.
bool readJxlFile(const InputFile& input, const ReadOptions& options, ImageFile& image, std::string& error);
bool writeJxlFile(std::FILE* file, const std::string& path, const ImageFile& image, const WriteOptions& options,
                  std::string& error);
// The EXIF (a TIFF structure) and XMP boxes, decompressed where Brotli
// compressed them, each held to `cap` bytes; what cannot be had is named in `notices`.
void readJxlMetadata(const InputFile& input, std::size_t cap, MetadataBlocks& blocks,
                     std::vector<std::string>& notices);
