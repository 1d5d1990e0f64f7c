// Segments carried as the input has them (see carried_segments.h).
#include "imagefiles/metadata/carried_segments.h"

#include <cstring>

#include <exiv2/exiv2.hpp>

#include "imagefiles/header_walk.h"

namespace {

constexpr std::uint16_t kIptc = 1028, kOldThumbnail = 1033, kThumbnail = 1036;
const char kPhotoshop[] = "Photoshop 3.0";                       // with its zero: 14 bytes
const char kExtension[] = "http://ns.adobe.com/xmp/extension/";  // with its zero: 35 bytes
constexpr std::size_t kLargestPayload = 65533;                   // a segment's length field counts itself

// The block without every resource `id`, as exiv2 finds them; the data unchanged when it is no Photoshop block.
Segment without(const Segment& block, std::uint16_t id) {
  Segment kept;
  std::size_t at = 0;
  for (;;) {
    const Exiv2::byte* record = nullptr;
    std::uint32_t header = 0, size = 0;
    const long left = static_cast<long>(block.size() - at);
    if (Exiv2::Photoshop::locateIrb(block.data() + at, left, id, &record, &header, &size) != 0) break;
    const std::size_t start = static_cast<std::size_t>(record - block.data());
    kept.insert(kept.end(), block.begin() + static_cast<std::ptrdiff_t>(at),
                block.begin() + static_cast<std::ptrdiff_t>(start));
    const std::uint64_t end = std::uint64_t{start} + header + size + (size & 1);
    at = static_cast<std::size_t>(end < block.size() ? end : block.size());
  }
  kept.insert(kept.end(), block.begin() + static_cast<std::ptrdiff_t>(at), block.end());
  return kept;
}

// The payloads after `signature` of the segments of `marker` that start with it, in file order.
std::vector<Segment> payloadsAfter(const ImageSource& source, int marker, const char* signature, std::size_t bytes) {
  std::vector<Segment> found;
  Segment payload;
  for (const JpegSegment& segment : source.header.jpegSegments) {
    if (segment.marker != marker || segment.length <= bytes) continue;
    if (!bytesAt(source.file, segment.offset, segment.length, payload)) continue;
    if (std::memcmp(payload.data(), signature, bytes) == 0) found.emplace_back(payload.begin() + bytes, payload.end());
  }
  return found;
}

}  // namespace

Segment keptPhotoshopResources(const std::uint8_t* data, std::size_t size) {
  Segment block(data, data + size);
  for (const std::uint16_t id : {kIptc, kOldThumbnail, kThumbnail}) block = without(block, id);
  const Exiv2::byte* record = nullptr;
  std::uint32_t header = 0, length = 0;
  // Any resource left (0xFFFF asks for none): exiv2 answers -2 for data that is no Photoshop block.
  const int found =
      Exiv2::Photoshop::locateIrb(block.data(), static_cast<long>(block.size()), 0xFFFF, &record, &header, &length);
  if (block.size() < 12 || found < 0 || std::memcmp(block.data(), "8BIM", 4) != 0) block.clear();
  return block;
}

std::vector<Segment> photoshopSegments(const ImageSource& source) {
  return payloadsAfter(source, 0xED, kPhotoshop, sizeof kPhotoshop);
}

Segment jpegPhotoshopBlock(const ImageSource& source) {
  Segment block;
  for (const Segment& payload : photoshopSegments(source)) block.insert(block.end(), payload.begin(), payload.end());
  return block;
}

std::vector<Segment> extendedXmpSegments(const ImageSource& source) {
  return payloadsAfter(source, 0xE1, kExtension, sizeof kExtension);
}
