// JPEG XL support is a module of its own (libquenta-jxl.so, see
// codec_modules.h): libjxl brings Highway and Brotli. Internal to
// imagefiles/. Any thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "imagefiles/image_files.h"
#include "imagefiles/input_file.h"

// The module's functions (see jxl_file.h for what each does).
struct JxlModule {
  bool (*read)(const InputFile& input, const ReadOptions& options, ImageFile& image, std::string& error);
  bool (*write)(std::FILE* file, const std::string& path, const ImageFile& image, const WriteOptions& options,
                std::string& error);
  void (*readMetadata)(const InputFile& input, std::size_t cap, MetadataBlocks& blocks,
                       std::vector<std::string>& notices);
};

// The module, loaded once for the process; null with `error` saying why it cannot be had.
const JxlModule* jxlModule(std::string& error);
// A bare codestream (FF 0A) or the container's signature box. Needs no module.
bool sniffJxl(const std::uint8_t* head, std::size_t size);
