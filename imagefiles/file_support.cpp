// Shared file helpers of the image files (see file_support.h).
#include "imagefiles/file_support.h"

#include <cerrno>
#include <cstring>

#include "hostkit/checked_size.h"
#include "imagefiles/file_names.h"

bool openFile(const std::string& path, const char* mode, File& file, std::string& error) {
  file.reset(std::fopen(path.c_str(), mode));
  if (!file) error = "cannot open " + quoted(path) + ": " + std::strerror(errno);
  return file != nullptr;
}

bool pixelBufferBytes(std::uint32_t width, std::uint32_t height, int channels, std::size_t& bytes) {
  // 4 GiB of samples is far beyond any image we take, and the plug-in's own
  // limit (a WorkImage under 2^32 bytes) refuses such an image anyway.
  constexpr std::uint64_t kMaxBytes = std::uint64_t{1} << 32;
  const std::uint64_t wanted = std::uint64_t{width} * height * static_cast<std::uint64_t>(channels > 0 ? channels : 0);
  if (channels <= 0 || wanted > kMaxBytes) return false;
  return hostkit::checkedImageBytes(width, height, static_cast<std::uint64_t>(channels), &bytes);
}
