// HEIC and AVIF support is a module of its own (libquenta-heif.so, see
// codec_modules.h): libheif brings x265, aom, dav1d and libde265. Internal to
// imagefiles/. Any thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "imagefiles/image_files.h"
#include "imagefiles/input_file.h"

// The module's functions (see heif_file.h for what each does).
struct HeifModule {
  bool (*read)(const InputFile& input, const ReadOptions& options, ImageFile& image, std::string& error);
  bool (*write)(std::FILE* file, const std::string& path, ImageKind kind, const ImageFile& image,
                const WriteOptions& options, std::string& error);
  void (*readMetadata)(const InputFile& input, std::size_t cap, MetadataBlocks& blocks,
                       std::vector<std::string>& notices);
  std::uint64_t (*declaredPixels)(const InputFile& input);
};

// The module, loaded once for the process; null with `error` saying why it
// cannot be had (a copy of the command without it).
const HeifModule* heifModule(std::string& error);
// Whether the first bytes are an ISO base media file of HEIF's brands; `avif`
// says whether its brand is AV1's. Needs no module.
bool sniffHeif(const std::uint8_t* head, std::size_t size, bool& avif);
