// Metadata items of JPEG and PNG files (see metadata_items.h).
#include "cli/metadata_items.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>

#include <zlib.h>

#include "cli/jpeg_segments.h"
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

// The item a JPEG segment belongs to, as exiv2 tells them; null for the others.
const char* jpegItemOf(const JpegSegment& segment) {
  static const char kExif[] = "Exif\0";                       // with its terminating zero: 6 bytes
  static const char kXmp[] = "http://ns.adobe.com/xap/1.0/";  // 29 bytes
  static const char kPhotoshop[] = "Photoshop 3.0";           // 14 bytes
  if (segment.marker == 0xE1 && startsWith(segment.payload, kExif, sizeof kExif)) return "EXIF";
  if (segment.marker == 0xE1 && startsWith(segment.payload, kXmp, sizeof kXmp)) return "XMP";
  if (segment.marker == 0xED && startsWith(segment.payload, kPhotoshop, sizeof kPhotoshop)) return "IPTC";
  if (segment.marker == 0xFE) return "comment";
  return nullptr;
}

void jpegItems(const InputFile& input, std::vector<MetadataItem>& items) {
  const Bytes start = {0xFF, 0xD8};
  for (const JpegSegment& segment : jpegSegments(input)) {
    const char* name = jpegItemOf(segment);
    if (!name) continue;
    Bytes& file = itemNamed(items, name, start).file;
    const std::size_t length = segment.payload.size() + 2;
    const std::uint8_t head[] = {0xFF, static_cast<std::uint8_t>(segment.marker),
                                 static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    file.insert(file.end(), head, head + sizeof head);
    file.insert(file.end(), segment.payload.begin(), segment.payload.end());
  }
  for (MetadataItem& item : items) item.file.insert(item.file.end(), {0xFF, 0xD9});
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

const std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
const std::uint8_t kPngEnd[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};

bool isText(const std::uint8_t* type) {
  return std::memcmp(type, "tEXt", 4) == 0 || std::memcmp(type, "zTXt", 4) == 0 || std::memcmp(type, "iTXt", 4) == 0;
}

// Chunks that may hold an item: text and eXIf.
bool mayHoldItem(const std::uint8_t* type) { return isText(type) || std::memcmp(type, "eXIf", 4) == 0; }

// The item a PNG chunk belongs to by its type and keyword, as exiv2 writes and reads them; null for the others.
const char* pngItemOf(const std::uint8_t* type, const std::string& keyword) {
  if (std::memcmp(type, "eXIf", 4) == 0) return "EXIF";
  if (!isText(type)) return nullptr;
  if (keyword == "Raw profile type exif" || keyword == "Raw profile type APP1") return "EXIF";
  if (keyword == "Raw profile type iptc") return "IPTC";
  if (keyword == "XML:com.adobe.xmp" || keyword == "Raw profile type xmp") return "XMP";
  if (keyword == "Description") return "comment";
  return nullptr;
}

std::string keywordOf(const Bytes& data) {
  if (data.empty()) return std::string();
  const std::size_t end = std::min<std::size_t>(data.size(), 80);  // PNG keywords are 1 to 79 bytes
  const auto* zero = static_cast<const std::uint8_t*>(std::memchr(data.data(), 0, end));
  return std::string(reinterpret_cast<const char*>(data.data()), zero ? zero - data.data() : end);
}

bool readBytes(std::FILE* file, Bytes& into, std::size_t count) {
  into.resize(count);
  return std::fread(into.data(), 1, count, file) == count;
}

// One chunk of the walk: its header in `head`, its data in `data` when it may
// matter (IHDR or text or eXIf within the cap, else only the keyword's first bytes); false at the end.
bool nextPngChunk(std::FILE* file, std::uint8_t (&head)[8], Bytes& data, bool& whole) {
  if (std::fread(head, 1, sizeof head, file) != sizeof head) return false;
  const std::uint32_t length =
      std::uint32_t{head[0]} << 24 | std::uint32_t{head[1]} << 16 | std::uint32_t{head[2]} << 8 | head[3];
  if (length > 0x7FFFFFFFu || std::memcmp(head + 4, "IEND", 4) == 0) return false;
  const bool wanted = std::memcmp(head + 4, "IHDR", 4) == 0 || mayHoldItem(head + 4);
  whole = wanted && length <= kDefaultMaxAncillaryBytes;
  const std::size_t taken = whole ? length : wanted ? std::min<std::uint32_t>(length, 80) : 0;
  if (!readBytes(file, data, taken)) return false;
  return std::fseek(file, static_cast<long>(length - taken) + 4, SEEK_CUR) == 0;  // the rest and the CRC
}

void appendChunk(Bytes& file, const std::uint8_t (&head)[8], const Bytes& data) {
  file.insert(file.end(), head, head + sizeof head);
  file.insert(file.end(), data.begin(), data.end());
  uLong crc = crc32(crc32(0, nullptr, 0), head + 4, 4);
  if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));  // a null buffer resets it
  for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<std::uint8_t>(crc >> shift));
}

void pngItems(const InputFile& input, std::vector<MetadataItem>& items, std::vector<std::string>& notices) {
  std::unique_ptr<std::FILE, FileCloser> file(openInputStream(input));
  std::uint8_t signature[8];
  if (!file || std::fread(signature, 1, 8, file.get()) != 8) return;
  Bytes header(kPngSignature, kPngSignature + sizeof kPngSignature), data;
  std::uint8_t head[8];
  bool whole = false;
  while (nextPngChunk(file.get(), head, data, whole)) {
    if (std::memcmp(head + 4, "IHDR", 4) == 0) {
      appendChunk(header, head, data);
      continue;
    }
    const char* name = pngItemOf(head + 4, keywordOf(data));
    if (!name) continue;
    if (!whole) {
      notices.push_back(std::string("the ") + name + " is left out (its PNG chunk exceeds the ancillary data cap)");
      continue;
    }
    appendChunk(itemNamed(items, name, header).file, head, data);
  }
  for (MetadataItem& item : items) item.file.insert(item.file.end(), kPngEnd, kPngEnd + sizeof kPngEnd);
}

}  // namespace

bool metadataItemsOf(const InputFile& input, std::vector<MetadataItem>& items, std::vector<std::string>& notices) {
  const ImageKind kind = sniffInputKind(input);
  if (kind == ImageKind::Jpeg) jpegItems(input, items);
  if (kind == ImageKind::Png) pngItems(input, items, notices);
  // An item of many segments or chunks is held to the cap of any one piece of ancillary data as well.
  const auto past = std::remove_if(items.begin(), items.end(), [&](const MetadataItem& item) {
    if (item.file.size() <= kDefaultMaxAncillaryBytes) return false;
    notices.push_back("the " + item.name + " is left out (its segments exceed the ancillary data cap)");
    return true;
  });
  items.erase(past, items.end());
  return kind == ImageKind::Jpeg || kind == ImageKind::Png;
}
