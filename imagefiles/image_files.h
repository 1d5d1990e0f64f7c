// Image files for the host side: PNG, JPEG and TIFF in and out, for the `host`
// Lua module and the quenta command. The kind is told by content on input and
// by extension (or the caller) on output. The Windows build has no image files:
// there only the ImageFile type is used (bitmaps from bytes, the sample page).
// Any thread.
#pragma once

#include <cstddef>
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

// Progress of a reader or writer, called on the calling thread between bands
// of rows. Returning false stops the work: the call fails and says it was
// stopped. An empty one (no function) is never called.
struct RowProgress {
  bool (*report)(void* context, std::uint32_t rowsDone, std::uint32_t rowsTotal) = nullptr;
  void* context = nullptr;
};

// Defaults that let the largest real scans through (A0 at 600 dpi is 560
// megapixels) and refuse files whose header alone would cost gigabytes.
constexpr std::uint64_t kDefaultMaxPixels = 600000000;
constexpr std::size_t kDefaultMaxAncillaryBytes = std::size_t{32} << 20;

struct ReadOptions {
  RowProgress progress;
  // Width x height a file (each page of it) may declare; a larger one is refused from its header.
  std::uint64_t maxPixels = kDefaultMaxPixels;
  // Bytes any one piece of ancillary data (a text chunk, a profile, a metadata segment) may take.
  std::size_t maxAncillaryBytes = kDefaultMaxAncillaryBytes;
  // How the user raises maxPixels (e.g. a command's option), named in the refusal; empty names none.
  std::string limitOption;
};

struct WriteOptions {
  int quality = 92;  // JPEG, 1..100
  int pngCompression = -1;  // PNG's zlib level, 0..9; -1 the writer's own default
  RowProgress progress;
};

// The kind by the file's first bytes; Unknown for anything else.
ImageKind sniffImageKind(const std::string& path);
// The kind an output path asks for by its extension (case-insensitive).
ImageKind kindForExtension(const std::string& path);
// The output names kindForExtension knows, for messages: ".png, .jpg, ... or .tiff".
const char* knownExtensions();
// Whether the kind holds an alpha channel.
bool kindHoldsAlpha(ImageKind kind);
// The usual extension of a kind, without the dot.
const char* extensionOf(ImageKind kind);

// Reads any supported file and says which kind it was; `error` names the file
// and says why it cannot be had.
bool readImageFile(const std::string& path, const ReadOptions& options, ImageFile& image, ImageKind& kind,
                   std::string& error);
bool readImageFile(const std::string& path, ImageFile& image, std::string& error);
// Writes by the path's extension; JPEG at `quality` (1..100).
bool writeImageFile(const std::string& path, const ImageFile& image, int quality, std::string& error);
// Writes as `kind` whatever the path is called: temporary files keep no extension.
bool writeImageAs(const std::string& path, ImageKind kind, const ImageFile& image, const WriteOptions& options,
                  std::string& error);

// The image as 8-bit RGB: grey is spread to three channels, alpha dropped.
ImageFile toRgb(const ImageFile& image);
