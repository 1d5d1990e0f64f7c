// What the fuzz targets share: each input becomes a real file (the readers
// take paths and regular files only), and the limits are lowered so that the
// fuzzer spends its time on parsing, not on allocating legal large pictures.
#pragma once

#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "imagefiles/image_files.h"

// A file of this process's own, rewritten for every input.
inline const std::string& fuzzInputPath(const char* name) {
  static const std::string path = "/tmp/quenta-fuzz-" + std::to_string(getpid()) + "-" + name;
  return path;
}

inline bool writeFuzzInput(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool ok = std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && ok;
}

inline ReadOptions fuzzReadOptions() {
  ReadOptions options;
  options.maxPixels = 4000000;
  options.maxAncillaryBytes = std::size_t{1} << 20;
  return options;
}
