// Walking a JPEG's marker segments up to the scan (see jpeg_segments.h).
#include "cli/jpeg_segments.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

const char kSignature[] = "Photoshop 3.0";  // with its terminating zero: 14 bytes

// The next marker code, past any fill bytes; -1 at the end of the file.
int nextMarker(std::FILE* file) {
  int c = std::fgetc(file);
  // A byte other than 0xFF here means the walk is not at a marker, so this gives -1 just as the
  // end of the file does, and both callers stop with what they have.
  if (c != 0xFF) return -1;
  while (c == 0xFF) c = std::fgetc(file);
  return c;
}

// These markers carry no length field; reading one for them would swallow the marker that follows.
bool standalone(int marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7); }

}  // namespace

std::vector<std::vector<std::uint8_t>> photoshopSegments(const InputFile& input) {
  std::vector<std::vector<std::uint8_t>> found;
  std::unique_ptr<std::FILE, FileCloser> file(openInputStream(input));
  if (!file || std::fgetc(file.get()) != 0xFF || std::fgetc(file.get()) != 0xD8) return found;
  for (;;) {
    const int marker = nextMarker(file.get());
    if (marker < 0 || marker == 0xD9 || marker == 0xDA) break;  // the scan: no more metadata segments
    if (standalone(marker)) continue;
    const int high = std::fgetc(file.get()), low = std::fgetc(file.get());
    // The length counts its own two bytes, so a value below 2 is malformed and would wrap round in
    // the unsigned subtraction: bytes 00 10 leave a payload of 14.
    if (high < 0 || low < 0 || (high << 8 | low) < 2) break;
    const std::size_t length = static_cast<std::size_t>(high << 8 | low) - 2;
    if (marker != 0xED) {
      // Seeking past the end of a cut file can succeed; the next marker read then ends the walk.
      if (std::fseek(file.get(), static_cast<long>(length), SEEK_CUR) != 0) break;
      continue;
    }
    std::vector<std::uint8_t> payload(length);
    if (std::fread(payload.data(), 1, length, file.get()) != length) break;
    // Strictly longer, so a segment holding the bare signature adds no empty entry.
    if (length > sizeof kSignature && std::memcmp(payload.data(), kSignature, sizeof kSignature) == 0)
      found.emplace_back(payload.begin() + sizeof kSignature, payload.end());
  }
  return found;
}

std::vector<JpegSegment> jpegSegments(const InputFile& input) {
  std::vector<JpegSegment> found;
  std::unique_ptr<std::FILE, FileCloser> file(openInputStream(input));
  if (!file || std::fgetc(file.get()) != 0xFF || std::fgetc(file.get()) != 0xD8) return found;
  for (;;) {
    const int marker = nextMarker(file.get());
    if (marker < 0 || marker == 0xD9 || marker == 0xDA) break;
    if (standalone(marker)) continue;
    const int high = std::fgetc(file.get()), low = std::fgetc(file.get());
    if (high < 0 || low < 0 || (high << 8 | low) < 2) break;
    JpegSegment segment;
    segment.marker = marker;
    segment.payload.resize(static_cast<std::size_t>(high << 8 | low) - 2);  // 64 KB at most
    // A payload cut short is dropped whole, while an empty one (length 2) reads 0 of 0 bytes and
    // is kept.
    if (std::fread(segment.payload.data(), 1, segment.payload.size(), file.get()) != segment.payload.size()) break;
    found.push_back(std::move(segment));
  }
  return found;
}
