// WebP through libwebp: lossy and lossless, with alpha, and the first picture
// of an animation (the frames after it are named as left out); the ICC
// profile comes with the pixels, EXIF and XMP from their own chunks for the
// metadata. Written lossy at a quality or lossless, with the ICC profile,
// EXIF and XMP chunks (libwebpmux). Internal to imagefiles/. Any thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "imagefiles/image_files.h"
#include "imagefiles/input_file.h"

// The file's bytes are read once from its descriptor and decoded from memory.
bool readWebpFile(const InputFile& input, const ReadOptions& options, ImageFile& image, std::string& error);
bool writeWebpFile(std::FILE* file, const std::string& path, const ImageFile& image, const WriteOptions& options,
                   std::string& error);
// Width x height as the first chunk declares it (a VP8X canvas, or a lone
// lossy or lossless frame); 0 when it cannot be read there.
std::uint64_t webpDeclaredPixels(const InputFile& input);
// The EXIF (a TIFF structure) and XMP chunks of a WebP, each held to `cap`
// bytes; one past it or cut short is named in `notices` and left out.
void readWebpMetadata(const InputFile& input, std::size_t cap, MetadataBlocks& blocks,
                      std::vector<std::string>& notices);
