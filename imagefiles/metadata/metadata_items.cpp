// Metadata items of JPEG and PNG files (see metadata_items.h).
#include "imagefiles/metadata/metadata_items.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include <zlib.h>

#include "imagefiles/header_walk.h"
#include "imagefiles/image_files.h"
#include "imagefiles/image_source.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

MetadataItem& itemNamed(std::vector<MetadataItem>& items, const char* name, const Bytes& head) {
  for (MetadataItem& item : items)
    if (item.name == name) return item;
  items.push_back(MetadataItem{name, head});
  return items.back();
}

bool startsWith(const Bytes& payload, const char* prefix, std::size_t length) {
  return payload.size() >= length && std::memcmp(payload.data(), prefix, length) == 0;
}

// The item a JPEG segment belongs to, as exiv2 tells them, by its first bytes; null for the others.
const char* jpegItemOf(const JpegSegment& segment, const Bytes& head) {
  static const char kExif[] = "Exif\0";                       // with its terminating zero: 6 bytes
  static const char kXmp[] = "http://ns.adobe.com/xap/1.0/";  // 29 bytes
  static const char kPhotoshop[] = "Photoshop 3.0";           // 14 bytes
  if (segment.marker == 0xE1 && startsWith(head, kExif, sizeof kExif)) return "EXIF";
  if (segment.marker == 0xE1 && startsWith(head, kXmp, sizeof kXmp)) return "XMP";
  if (segment.marker == 0xED && startsWith(head, kPhotoshop, sizeof kPhotoshop)) return "IPTC";
  if (segment.marker == 0xFE) return "comment";
  return nullptr;
}

void jpegItems(const ImageSource& source, std::vector<MetadataItem>& items) {
  const Bytes start = {0xFF, 0xD8};
  Bytes head, payload;
  for (const JpegSegment& segment : source.header.jpegSegments) {
    if (!bytesAt(source.file, segment.offset, std::min<std::size_t>(segment.length, 32), head)) continue;
    const char* name = jpegItemOf(segment, head);
    if (!name || !bytesAt(source.file, segment.offset, segment.length, payload)) continue;
    Bytes& file = itemNamed(items, name, start).file;
    const std::size_t length = payload.size() + 2;
    const std::uint8_t marker[] = {0xFF, static_cast<std::uint8_t>(segment.marker),
                                   static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    file.insert(file.end(), marker, marker + sizeof marker);
    file.insert(file.end(), payload.begin(), payload.end());
  }
  for (MetadataItem& item : items) item.file.insert(item.file.end(), {0xFF, 0xD9});
}

const std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
const std::uint8_t kPngEnd[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};

bool isText(const char* type) {
  return std::memcmp(type, "tEXt", 4) == 0 || std::memcmp(type, "zTXt", 4) == 0 || std::memcmp(type, "iTXt", 4) == 0;
}

// The item a PNG chunk belongs to by its type and keyword, as exiv2 writes and reads them; null for the others.
const char* pngItemOf(const PngChunk& chunk) {
  if (std::memcmp(chunk.type, "eXIf", 4) == 0) return "EXIF";
  if (!isText(chunk.type)) return nullptr;
  const std::string& keyword = chunk.keyword;
  if (keyword == "Raw profile type exif" || keyword == "Raw profile type APP1") return "EXIF";
  if (keyword == "Raw profile type iptc") return "IPTC";
  if (keyword == "XML:com.adobe.xmp" || keyword == "Raw profile type xmp") return "XMP";
  if (keyword == "Description") return "comment";
  return nullptr;
}

// The chunk as a file holds it: its length and type, its data and the CRC of both.
void appendChunk(Bytes& file, const PngChunk& chunk, const Bytes& data) {
  const std::uint8_t head[8] = {
      static_cast<std::uint8_t>(chunk.length >> 24), static_cast<std::uint8_t>(chunk.length >> 16),
      static_cast<std::uint8_t>(chunk.length >> 8),  static_cast<std::uint8_t>(chunk.length),
      static_cast<std::uint8_t>(chunk.type[0]),      static_cast<std::uint8_t>(chunk.type[1]),
      static_cast<std::uint8_t>(chunk.type[2]),      static_cast<std::uint8_t>(chunk.type[3])};
  file.insert(file.end(), head, head + sizeof head);
  file.insert(file.end(), data.begin(), data.end());
  uLong crc = crc32(crc32(0, nullptr, 0), head + 4, 4);
  if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));  // a null buffer resets it
  for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<std::uint8_t>(crc >> shift));
}

void pngItems(const ImageSource& source, std::vector<MetadataItem>& items, std::vector<std::string>& notices) {
  Bytes header(kPngSignature, kPngSignature + sizeof kPngSignature), data;
  for (const PngChunk& chunk : source.header.pngChunks) {
    // A chunk past the cap is never read: only its first bytes, for the keyword, were.
    const std::size_t taken = chunk.whole ? chunk.length : std::min<std::size_t>(chunk.length, 80);
    if (std::memcmp(chunk.type, "IHDR", 4) == 0) {
      if (bytesAt(source.file, chunk.offset, taken, data)) appendChunk(header, chunk, data);
      continue;
    }
    const char* name = pngItemOf(chunk);
    if (!name) continue;
    if (!chunk.whole) {
      notices.push_back(std::string("the ") + name + " is left out (its PNG chunk exceeds the ancillary data cap)");
      continue;
    }
    if (bytesAt(source.file, chunk.offset, chunk.length, data))
      appendChunk(itemNamed(items, name, header).file, chunk, data);
  }
  for (MetadataItem& item : items) item.file.insert(item.file.end(), kPngEnd, kPngEnd + sizeof kPngEnd);
}

}  // namespace

bool metadataItemsOf(const ImageSource& source, std::vector<MetadataItem>& items, std::vector<std::string>& notices) {
  const ImageKind kind = source.kind;
  if (kind == ImageKind::Jpeg) jpegItems(source, items);
  if (kind == ImageKind::Png) pngItems(source, items, notices);
  // An item of many segments or chunks is held to the cap of any one piece of ancillary data as well.
  const auto past = std::remove_if(items.begin(), items.end(), [&](const MetadataItem& item) {
    if (item.file.size() <= kDefaultMaxAncillaryBytes) return false;
    notices.push_back("the " + item.name + " is left out (its segments exceed the ancillary data cap)");
    return true;
  });
  items.erase(past, items.end());
  return kind == ImageKind::Jpeg || kind == ImageKind::Png;
}
