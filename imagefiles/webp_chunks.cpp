// A WebP's EXIF and XMP chunks (see webp_file.h), found by walking its RIFF
// chunk headers by offset from the input's descriptor: only the two chunks'
// data are read, each within the cap.
#include <cstring>

#include "imagefiles/file_support.h"
#include "imagefiles/webp_file.h"

namespace {

std::uint32_t littleEndian32(const std::uint8_t* p) {
  return p[0] | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// Some writers start the chunk with JPEG's "Exif\0\0" signature; the chunk holds the TIFF structure after it.
void dropExifSignature(std::vector<std::uint8_t>& exif) {
  static const std::uint8_t kSignature[] = {'E', 'x', 'i', 'f', 0, 0};
  if (exif.size() >= sizeof kSignature && std::memcmp(exif.data(), kSignature, sizeof kSignature) == 0)
    exif.erase(exif.begin(), exif.begin() + sizeof kSignature);
}

// The chunk's data at `at`, `size` bytes, into `into`; a notice when it cannot be had whole.
bool takeChunk(const InputFile& input, std::uint64_t at, std::uint32_t size, std::size_t cap, const char* item,
               std::vector<std::uint8_t>& into, std::vector<std::string>& notices) {
  if (size > cap) {
    notices.push_back(std::string("the ") + item + " is left out (its WebP chunk exceeds the ancillary data cap)");
    return false;
  }
  into.resize(size);
  if (readInputAt(input, at, into.data(), size) == static_cast<long long>(size)) return true;
  notices.push_back(std::string("the ") + item + " is left out (its WebP chunk is cut short)");
  into.clear();
  return false;
}

}  // namespace

std::uint64_t webpDeclaredPixels(const InputFile& input) {
  std::uint8_t head[30];
  if (readInputAt(input, 0, head, sizeof head) != sizeof head) return 0;
  const auto bits24 = [](const std::uint8_t* p) { return p[0] | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16; };
  if (std::memcmp(head + 12, "VP8X", 4) == 0)
    return (std::uint64_t{bits24(head + 24)} + 1) * (std::uint64_t{bits24(head + 27)} + 1);
  if (std::memcmp(head + 12, "VP8 ", 4) == 0)  // after the frame tag and start code: 14 bits each
    return std::uint64_t{(head[26] | head[27] << 8) & 0x3FFFu} * ((head[28] | head[29] << 8) & 0x3FFFu);
  if (std::memcmp(head + 12, "VP8L", 4) == 0) {  // after the signature byte: 14 bits each, less one
    const std::uint32_t bits = littleEndian32(head + 21);
    return std::uint64_t{(bits & 0x3FFFu) + 1} * (((bits >> 14) & 0x3FFFu) + 1);
  }
  return 0;
}

void readWebpMetadata(const InputFile& input, std::size_t cap, MetadataBlocks& blocks,
                      std::vector<std::string>& notices) {
  std::uint8_t head[12];
  if (readInputAt(input, 0, head, sizeof head) != sizeof head || std::memcmp(head, "RIFF", 4) != 0 ||
      std::memcmp(head + 8, "WEBP", 4) != 0)
    return;
  const std::uint64_t end = std::min<std::uint64_t>(input.size, std::uint64_t{littleEndian32(head + 4)} + 8);
  std::vector<std::uint8_t> xmp;
  for (std::uint64_t at = 12; at + 8 <= end;) {
    std::uint8_t chunk[8];
    if (readInputAt(input, at, chunk, sizeof chunk) != sizeof chunk) return;
    const std::uint32_t size = littleEndian32(chunk + 4);
    if (std::memcmp(chunk, "EXIF", 4) == 0 && blocks.exif.empty() &&
        takeChunk(input, at + 8, size, cap, "EXIF", blocks.exif, notices))
      dropExifSignature(blocks.exif);
    if (std::memcmp(chunk, "XMP ", 4) == 0 && xmp.empty() && takeChunk(input, at + 8, size, cap, "XMP", xmp, notices))
      blocks.xmp.assign(xmp.begin(), xmp.end());
    at += 8 + std::uint64_t{size} + (size & 1);  // chunks are padded to an even length
  }
}
