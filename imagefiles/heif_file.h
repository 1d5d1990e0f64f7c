// HEIF files (HEIC's HEVC and AVIF's AV1) through libheif: the primary image
// with its alpha, turned and cropped as the file's own transformations say,
// its ICC profile (or one made from its nclx colour), EXIF and XMP; the other
// images, depth maps, auxiliary images and thumbnails are named as left out.
// Samples of 10 and 12 bits are read in 16 where the caller keeps 16 bits, else in 8. Written as HEVC (.heic) or AV1
// (.avif) at a quality or lossless, with the profile, EXIF and XMP.
// Built into a module of its own (heif_module.h). Any thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "imagefiles/image_files.h"
#include "imagefiles/input_file.h"

// The file's bytes are read once from its descriptor and decoded from memory.
bool readHeifFile(const InputFile& input, const ReadOptions& options, ImageFile& image, std::string& error);
bool writeHeifFile(std::FILE* file, const std::string& path, ImageKind kind, const ImageFile& image,
                   const WriteOptions& options, std::string& error);
// The primary image's EXIF (a TIFF structure) and XMP, each held to `cap`
// bytes; what cannot be had is named in `notices`.
void readHeifMetadata(const InputFile& input, std::size_t cap, MetadataBlocks& blocks,
                      std::vector<std::string>& notices);
// Width x height of the primary image as its header declares it; 0 when unknown.
std::uint64_t heifDeclaredPixels(const InputFile& input);
