// Segments carried as the input has them (see carried_segments.h).
#include "cli/carried_segments.h"

#include <cstring>

#include <exiv2/exiv2.hpp>

#include "cli/jpeg_segments.h"

namespace {

// Picks Photoshop resources and extended XMP out of an input's metadata and writes such payloads
// into an already encoded JPEG. The functions share no state and pass everything as byte vectors.
// Extended XMP loses its signature on the way out, and insertJpegSegments puts the signature it is
// given before every part it writes.
constexpr std::uint16_t kIptc = 1028, kOldThumbnail = 1033, kThumbnail = 1036;
const char kPhotoshop[] = "Photoshop 3.0";                       // with its zero: 14 bytes
const char kExtension[] = "http://ns.adobe.com/xmp/extension/";  // with its zero: 35 bytes
constexpr std::size_t kLargestPayload = 65533;                   // a segment's length field counts itself

// The block without every resource `id`, as exiv2 finds them; the data unchanged when it is no Photoshop block.
Segment without(const Segment& block, std::uint16_t id) {
  Segment kept;
  std::size_t at = 0;
  // Each pass copies the bytes before the next match and moves past it; what follows the last
  // match is copied after the loop.
  for (;;) {
    const Exiv2::byte* record = nullptr;
    std::uint32_t header = 0, size = 0;
    const long left = static_cast<long>(block.size() - at);
    if (Exiv2::Photoshop::locateIrb(block.data() + at, left, id, &record, &header, &size) != 0) break;
    const std::size_t start = static_cast<std::size_t>(record - block.data());
    kept.insert(kept.end(), block.begin() + static_cast<std::ptrdiff_t>(at),
                block.begin() + static_cast<std::ptrdiff_t>(start));
    // Resource data is padded to an even length that size leaves out: a 12-byte header and 5 data
    // bytes end 18 bytes after start. The sum is 64-bit and then held to the block's end, so an
    // overlong size cannot carry at beyond it.
    const std::uint64_t end = std::uint64_t{start} + header + size + (size & 1);
    at = static_cast<std::size_t>(end < block.size() ? end : block.size());
  }
  kept.insert(kept.end(), block.begin() + static_cast<std::ptrdiff_t>(at), block.end());
  return kept;
}

// Where new APPn segments go: after SOI and the APPn segments that follow it.
std::size_t afterAppSegments(const std::vector<std::uint8_t>& jpeg) {
  std::size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] >= 0xE0 && jpeg[at + 1] <= 0xEF) {
    // The length counts its own two bytes but not the marker's two, hence the 2 added for each
    // step. A malformed length ends the walk, and the new segments go in before that segment.
    const std::size_t length = static_cast<std::size_t>(jpeg[at + 2] << 8 | jpeg[at + 3]);
    if (length < 2 || at + 2 + length > jpeg.size()) break;
    at += 2 + length;
  }
  return at;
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
  // A resource takes at least 12 bytes: signature 4, id 2, empty name 2, size 4. The size test
  // comes first, so memcmp has its four bytes.
  if (block.size() < 12 || found < 0 || std::memcmp(block.data(), "8BIM", 4) != 0) block.clear();
  return block;
}

Segment jpegPhotoshopBlock(const InputFile& input) {
  Segment block;
  for (const Segment& payload : photoshopSegments(input)) block.insert(block.end(), payload.begin(), payload.end());
  return block;
}

std::vector<Segment> extendedXmpSegments(const InputFile& input) {
  std::vector<Segment> found;
  for (const JpegSegment& segment : jpegSegments(input)) {
    const Segment& p = segment.payload;
    // sizeof counts the closing zero, which is compared and removed too; a payload with nothing
    // after the signature is passed over.
    if (segment.marker == 0xE1 && p.size() > sizeof kExtension &&
        std::memcmp(p.data(), kExtension, sizeof kExtension) == 0)
      found.emplace_back(p.begin() + sizeof kExtension, p.end());
  }
  return found;
}

void insertJpegSegments(std::vector<std::uint8_t>& jpeg, int marker, const std::string& signature,
                        const std::vector<Segment>& payloads) {
  if (jpeg.size() < 2 || signature.size() >= kLargestPayload) return;
  std::vector<std::uint8_t> blob;
  // At least 1, by the check above, so the loop advances. A 14-byte signature leaves 65519: a
  // payload of 70000 bytes becomes parts of 65519 and 4481, the first with length 65535, the most
  // two bytes hold.
  const std::size_t room = kLargestPayload - signature.size();
  for (const Segment& payload : payloads) {
    for (std::size_t at = 0; at < payload.size(); at += room) {
      const std::size_t part = std::min(room, payload.size() - at);
      const std::size_t length = part + signature.size() + 2;
      blob.insert(blob.end(), {0xFF, static_cast<std::uint8_t>(marker), static_cast<std::uint8_t>(length >> 8),
                               static_cast<std::uint8_t>(length & 0xFF)});
      blob.insert(blob.end(), signature.begin(), signature.end());
      blob.insert(blob.end(), payload.begin() + static_cast<std::ptrdiff_t>(at),
                  payload.begin() + static_cast<std::ptrdiff_t>(at + part));
    }
  }
  jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(afterAppSegments(jpeg)), blob.begin(), blob.end());
}
