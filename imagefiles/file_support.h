// What the PNG, JPEG and TIFF files share: an owned FILE and checked pixel
// buffer sizes. Internal to imagefiles/. Any thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Opens `path`; on failure `error` names it and says why.
bool openFile(const std::string& path, const char* mode, File& file, std::string& error);

// The bytes of a decoded image; false when they would not fit in memory at all.
bool pixelBufferBytes(std::uint32_t width, std::uint32_t height, int channels, std::size_t& bytes);
