// The walk of a JPEG's segments and a PNG's chunks (see header_walk.h).
#include "imagefiles/header_walk.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "imagefiles/image_files.h"

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

std::uint32_t bigEndian(const std::uint8_t* p, int bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | p[i];
  return value;
}

// The next marker code, past any fill bytes; -1 at the end of the file.
int nextMarker(std::FILE* file) {
  int c = std::fgetc(file);
  if (c != 0xFF) return -1;
  while (c == 0xFF) c = std::fgetc(file);
  return c;
}

bool standalone(int marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7); }

// SOF0 to SOF15, less DHT, JPG and DAC, which share the range.
bool isFrameMarker(int marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Height and width follow the frame header's sample precision.
std::uint64_t framePixels(const InputFile& input, const JpegSegment& frame) {
  std::uint8_t head[5];
  if (readInputAt(input, frame.offset, head, sizeof head) != sizeof head) return 0;
  return std::uint64_t{bigEndian(head + 1, 2)} * bigEndian(head + 3, 2);
}

bool isText(const char* type) {
  return std::memcmp(type, "tEXt", 4) == 0 || std::memcmp(type, "zTXt", 4) == 0 || std::memcmp(type, "iTXt", 4) == 0;
}

// Chunks the metadata reads: the header, text and eXIf.
bool wantedChunk(const char* type) {
  return std::memcmp(type, "IHDR", 4) == 0 || isText(type) || std::memcmp(type, "eXIf", 4) == 0;
}

std::string keywordAt(const InputFile& input, const PngChunk& chunk) {
  char text[80];  // PNG keywords are 1 to 79 bytes
  const long long got = readInputAt(input, chunk.offset, text, std::min<std::size_t>(chunk.length, sizeof text));
  if (got <= 0) return std::string();
  const auto length = static_cast<std::size_t>(got);
  const char* zero = static_cast<const char*>(std::memchr(text, 0, length));
  return std::string(text, zero ? static_cast<std::size_t>(zero - text) : length);
}

// One chunk at `at`: false at IEND, at the end of the file, or where the
// bytes the metadata would read are not all there.
bool pngChunkAt(const InputFile& input, std::uint64_t& at, PngChunk& chunk) {
  std::uint8_t head[8];
  if (readInputAt(input, at, head, sizeof head) != sizeof head) return false;
  const std::uint32_t length = bigEndian(head, 4);
  std::memcpy(chunk.type, head + 4, 4);
  if (length > 0x7FFFFFFFu || std::memcmp(chunk.type, "IEND", 4) == 0) return false;
  chunk.offset = at + sizeof head;
  chunk.length = length;
  chunk.whole = wantedChunk(chunk.type) && length <= kDefaultMaxAncillaryBytes;
  const std::uint64_t read = chunk.whole ? length : wantedChunk(chunk.type) ? std::min<std::uint32_t>(length, 80) : 0;
  if (chunk.offset + read > input.size) return false;
  at = chunk.offset + length + 4;  // the data and the CRC
  return true;
}

}  // namespace

HeaderWalk walkJpeg(const InputFile& input) {
  HeaderWalk walk;
  std::unique_ptr<std::FILE, FileCloser> file(openInputStream(input));
  if (!file || std::fgetc(file.get()) != 0xFF || std::fgetc(file.get()) != 0xD8) return walk;
  bool frameSeen = false;
  for (;;) {
    const int marker = nextMarker(file.get());
    if (marker < 0 || marker == 0xD9 || marker == 0xDA) break;  // the scan: no more metadata segments
    if (standalone(marker)) continue;
    const int high = std::fgetc(file.get()), low = std::fgetc(file.get());
    if (high < 0 || low < 0 || (high << 8 | low) < 2) break;
    const long at = std::ftell(file.get());
    if (at < 0) break;
    JpegSegment segment;
    segment.marker = marker;
    segment.offset = static_cast<std::uint64_t>(at);
    segment.length = static_cast<std::size_t>(high << 8 | low) - 2;  // 64 KB at most
    if (segment.offset + segment.length > input.size) break;
    if (std::fseek(file.get(), static_cast<long>(segment.length), SEEK_CUR) != 0) break;
    if (isFrameMarker(marker) && !frameSeen) {
      frameSeen = true;
      walk.declaredPixels = framePixels(input, segment);
    }
    walk.jpegSegments.push_back(segment);
  }
  return walk;
}

HeaderWalk walkPng(const InputFile& input) {
  HeaderWalk walk;
  std::uint8_t head[24];
  if (readInputAt(input, 0, head, sizeof head) == sizeof head)
    walk.declaredPixels = std::uint64_t{bigEndian(head + 16, 4)} * bigEndian(head + 20, 4);
  std::uint64_t at = 8;  // past the signature
  PngChunk chunk;
  while (pngChunkAt(input, at, chunk)) {
    if (!wantedChunk(chunk.type)) continue;
    if (isText(chunk.type)) chunk.keyword = keywordAt(input, chunk);
    walk.pngChunks.push_back(chunk);
    chunk = PngChunk();
  }
  return walk;
}

bool bytesAt(const InputFile& input, std::uint64_t offset, std::size_t length, std::vector<std::uint8_t>& into) {
  into.resize(length);
  return length == 0 || readInputAt(input, offset, into.data(), length) == static_cast<long long>(length);
}
