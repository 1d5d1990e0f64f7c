// Image files for the host: PNG and JPEG in, PNG and JPEG out (the quenta
// command adds TIFF in host/tools). Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ImageFile {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 3;  // 1 grey, 2 grey + alpha, 3 RGB, 4 RGB + alpha
  int sourceBitDepth = 8;  // depth in the file; `pixels` always holds 8 bits a sample
  std::vector<std::uint8_t> pixels;  // rows packed, samples interleaved
  std::vector<std::uint8_t> iccProfile;
  double dpiX = 0;  // 0 when the file does not say
  double dpiY = 0;
};

enum class ImageKind { Unknown, Png, Jpeg, Tiff };

// The kind by the file's first bytes; Unknown for anything else.
ImageKind sniffImageKind(const std::string& path);
// The kind an output path asks for by its extension (case-insensitive).
ImageKind kindForExtension(const std::string& path);

// Reads a PNG or JPEG file. On failure `error` says why, naming the file.
bool readImageFile(const std::string& path, ImageFile& image, std::string& error);
// Writes by the path's extension; JPEG at `quality` (1..100).
bool writeImageFile(const std::string& path, const ImageFile& image, int quality, std::string& error);
// Writes as `kind` (Png or Jpeg) whatever the path is called: temporary files keep no extension.
bool writeImageAs(const std::string& path, ImageKind kind, const ImageFile& image, int quality, std::string& error);

// The image as 8-bit RGB: grey is spread to three channels, alpha dropped.
ImageFile toRgb(const ImageFile& image);
