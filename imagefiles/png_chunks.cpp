// PNG colour and text chunks (see png_chunks.h).
#include "imagefiles/png_chunks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace {

// Text the metadata step writes itself (EXIF, IPTC and XMP as exiv2 stores them
// in PNG, and its comment): carried here as well, they would come out twice.
const char* const kMetadataKeys[] = {"XML:com.adobe.xmp", "Raw profile type exif", "Raw profile type APP1",
                                     "Raw profile type iptc", "Raw profile type xmp", "Description",
                                     // The program that wrote the file: the writer says its own.
                                     "Software"};

// The match is exact and case-sensitive: a "Description" text is dropped, while "description" is
// carried over as ordinary text.
bool isMetadataKey(const char* key) {
  for (const char* taken : kMetadataKeys)
    if (std::strcmp(key, taken) == 0) return true;
  return false;
}

TextChunk chunkOf(const png_text& text) {
  TextChunk chunk;
  chunk.key = text.key;
  // libpng numbers the two iTXt kinds above zero and plain tEXt and zTXt at or below it, and keeps
  // an iTXt's length in a field of its own. Reading the wrong field would lose the text.
  const std::size_t length = text.compression > 0 ? text.itxt_length : text.text_length;
  if (text.text) chunk.text.assign(text.text, length);
  chunk.compressed = text.compression == PNG_TEXT_COMPRESSION_zTXt || text.compression == PNG_ITXT_COMPRESSION_zTXt;
  chunk.international = text.compression == PNG_ITXT_COMPRESSION_NONE || text.compression == PNG_ITXT_COMPRESSION_zTXt;
  if (chunk.international && text.lang) chunk.language = text.lang;
  if (chunk.international && text.lang_key) chunk.translatedKey = text.lang_key;
  return chunk;
}

// The record borrows the chunk's strings instead of copying them, so the chunk must stay alive and
// unchanged until png_set_text has copied the record. The casts are there because libpng's fields
// are not const.
png_text recordOf(const TextChunk& chunk) {
  png_text text{};
  text.key = const_cast<png_charp>(chunk.key.c_str());
  text.text = const_cast<png_charp>(chunk.text.c_str());
  if (chunk.international) {
    text.compression = chunk.compressed ? PNG_ITXT_COMPRESSION_zTXt : PNG_ITXT_COMPRESSION_NONE;
    text.itxt_length = chunk.text.size();
    text.lang = const_cast<png_charp>(chunk.language.c_str());
    text.lang_key = const_cast<png_charp>(chunk.translatedKey.c_str());
  } else {
    text.compression = chunk.compressed ? PNG_TEXT_COMPRESSION_zTXt : PNG_TEXT_COMPRESSION_NONE;
    text.text_length = chunk.text.size();
  }
  return text;
}

// libpng refuses to write a keyword with no printable character (it drops
// spaces and unprintable ones, and takes at most 79): one so is left out alone.
bool writableKeyword(const char* key) {
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(key); *c; ++c)
    if ((*c > 32 && *c < 127) || *c > 160) return true;
  return false;
}

bool validUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80         ? 1
                               : (lead >> 5) == 6  ? 2
                               : (lead >> 4) == 14 ? 3
                               : (lead >> 3) == 30 ? 4
                                                   : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2) return false;
    i += length;
  }
  return true;
}

// The metadata's comment as the input's own Description chunk where it is that
// text; otherwise iTXt when it is UTF-8, and Latin-1's zTXt when not (a JPEG's
// comment in Latin-1 would be invalid iTXt).
TextChunk commentChunk(const TextChunk& comment, const TextChunk& asRead) {
  if (!asRead.key.empty() && asRead.text == comment.text) return asRead;
  TextChunk chunk = comment;
  chunk.international = validUtf8(comment.text);
  return chunk;
}

// A chunk type is four bytes in the header with no terminating zero, so it is compared by length
// and not as a string.
bool isText(const unsigned char* type) {
  return std::memcmp(type, "tEXt", 4) == 0 || std::memcmp(type, "zTXt", 4) == 0 || std::memcmp(type, "iTXt", 4) == 0;
}

// Chunks that describe the picture before enhancement, never carried: each
// with the notice that says why.
struct StaleChunk {
  const char* type;
  const char* notice;
};
const StaleChunk kStaleChunks[] = {
    {"sBIT", "the sBIT chunk is left out: the enhanced samples use all their bits"},
    {"hIST", "the hIST chunk is left out: the output has no palette for it to count"},
    {"sPLT", "the sPLT chunk is left out: its suggested palette holds the colours before enhancement"},
};

// Duplicates are found by the notice's text: a file may hold several sPLT chunks, and they give
// one notice between them.
void noteStale(const unsigned char* type, std::vector<std::string>& stale) {
  for (const StaleChunk& chunk : kStaleChunks)
    if (std::memcmp(type, chunk.type, 4) == 0 && std::find(stale.begin(), stale.end(), chunk.notice) == stale.end())
      stale.push_back(chunk.notice);
}

// Walks the chunk headers from just past the signature.
bool walkTextChunks(std::FILE* file, std::size_t cap, std::vector<std::string>& stale) {
  if (std::fseek(file, 8, SEEK_CUR) != 0) return false;
  unsigned char head[8];
  while (std::fread(head, 1, sizeof head, file) == sizeof head) {
    const std::uint32_t length =
        std::uint32_t{head[0]} << 24 | std::uint32_t{head[1]} << 16 | std::uint32_t{head[2]} << 8 | head[3];
    // The declared length is judged from the header alone, before the data is touched. A text
    // chunk of exactly the cap passes.
    if (isText(head + 4) && length > cap) return false;
    noteStale(head + 4, stale);
    if (std::memcmp(head + 4, "IEND", 4) == 0) return true;
    // Steps over the data and its 4-byte CRC to the next header: a 13-byte IHDR is passed by a
    // seek of 17. Seeking beyond the end of a file normally succeeds, so a cut-short file shows up
    // as a short read in the loop condition.
    if (length > 0x7FFFFFFFu || std::fseek(file, static_cast<long>(length) + 4, SEEK_CUR) != 0) return false;
  }
  return true;  // cut short: the reader says so
}

std::uint32_t bigEndian32(const unsigned char* bytes) {
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
}

// An APNG says how many frames it has in acTL and whether its still picture
// is the first of them by an fcTL ahead of IDAT; both come before the first IDAT.
std::uint32_t walkToPixels(std::FILE* file) {
  if (std::fseek(file, 8, SEEK_CUR) != 0) return 0;
  unsigned char head[8], frames[4];
  std::uint32_t declared = 0;
  bool stillIsFrame = false, animated = false;
  while (std::fread(head, 1, sizeof head, file) == sizeof head && std::memcmp(head + 4, "IDAT", 4) != 0) {
    std::uint32_t length = bigEndian32(head);
    if (length > 0x7FFFFFFFu) return 0;
    if (std::memcmp(head + 4, "acTL", 4) == 0 && length >= 4) {
      if (std::fread(frames, 1, 4, file) != 4) return 0;
      declared = bigEndian32(frames);
      animated = true;
      // Four bytes of data are already read, so the seek below must cover only the rest: of acTL's
      // 8 bytes 4 remain, and with the CRC the seek is 8. Without this the walk would land inside
      // the next chunk.
      length -= 4;
    }
    stillIsFrame = stillIsFrame || std::memcmp(head + 4, "fcTL", 4) == 0;
    if (std::fseek(file, static_cast<long>(length) + 4, SEEK_CUR) != 0) return 0;
  }
  if (!animated) return 0;
  // With 10 frames declared, 9 are left out when the still picture is one of them and 10 when it
  // is not. The test for zero keeps a declared count of 0 from wrapping round to 4294967295.
  return stillIsFrame && declared > 0 ? declared - 1 : declared;
}

// ImageMagick's raw profile: a line naming the type, the byte count in eight
// columns, then the bytes in hex, 36 to a line.
std::string rawProfile(const std::vector<std::uint8_t>& bytes, const char* type) {
  static const char kHex[] = "0123456789abcdef";
  char count[24];
  // The count is padded with spaces on the left, so 100 bytes give five spaces and "100". The
  // buffer has room for the 20 digits of a 64-bit size.
  std::snprintf(count, sizeof count, "%8zu", bytes.size());
  std::string text = std::string("\n") + type + "\n" + count;
  // Two digits a byte, a line break before each row and one at the end: 100 bytes need 200 digits,
  // 3 breaks and the last one, which is the 204 reserved.
  text.reserve(text.size() + bytes.size() * 2 + bytes.size() / 36 + 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // This also holds for the first byte, where the break ends the line with the count.
    if (i % 36 == 0) text += '\n';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  return text + '\n';
}

TextChunk textChunk(const char* key, std::string text, bool compressed, bool international) {
  TextChunk chunk;
  chunk.key = key;
  chunk.text = std::move(text);
  chunk.compressed = compressed;
  chunk.international = international;
  return chunk;
}

// A sample of `depth` bits as 8 bits: 16-bit samples lose their low byte as the
// pixels do, fewer bits are spread over the byte as libpng expands grey.
std::uint8_t asByte(std::uint16_t sample, int depth) {
  if (depth >= 16) return static_cast<std::uint8_t>(sample >> 8);
  if (depth >= 8) return static_cast<std::uint8_t>(sample);
  const unsigned top = (1u << depth) - 1;
  // At 2 bits top is 3, so samples 0, 1, 2 and 3 become 0, 85, 170 and 255. A sample above the
  // depth's range, such as 5, is first held to 3, or the result would not fit a byte.
  return static_cast<std::uint8_t>(std::min(sample, static_cast<std::uint16_t>(top)) * 255u / top);
}

// The background colour in the 8-bit samples the pixels are read in: a
// palette's index becomes its colour, as the pixels' indices do.
void readBackground(png_structp png, png_infop info, PngColour& colour) {
  png_color_16p background = nullptr;
  if (!png_get_bKGD(png, info, &background) || !background) return;
  const int type = png_get_color_type(png, info), depth = png_get_bit_depth(png, info);
  std::uint8_t* rgb = colour.background;
  if (type == PNG_COLOR_TYPE_PALETTE) {
    png_colorp palette = nullptr;
    int entries = 0;
    if (!png_get_PLTE(png, info, &palette, &entries) || background->index >= entries) return;
    const png_color& c = palette[background->index];
    rgb[0] = c.red, rgb[1] = c.green, rgb[2] = c.blue;
  } else if ((type & PNG_COLOR_MASK_COLOR) == 0) {
    rgb[0] = rgb[1] = rgb[2] = asByte(background->gray, depth);
  } else {
    rgb[0] = asByte(background->red, depth), rgb[1] = asByte(background->green, depth);
    rgb[2] = asByte(background->blue, depth);
  }
  // Set last, so that the early returns above leave no background marked as present without a
  // colour stored for it.
  colour.hasBackground = true;
}

}  // namespace

std::vector<TextChunk> metadataTextChunks(const MetadataBlocks& blocks) {
  std::vector<TextChunk> chunks;
  if (!blocks.comment.empty()) chunks.push_back(textChunk("Description", blocks.comment, true, true));
  if (!blocks.photoshop.empty())
    chunks.push_back(textChunk("Raw profile type iptc", rawProfile(blocks.photoshop, "iptc"), true, false));
  if (!blocks.xmp.empty()) chunks.push_back(textChunk("XML:com.adobe.xmp", blocks.xmp, false, true));
  if (!blocks.software.empty()) chunks.push_back(textChunk("Software", blocks.software, false, false));
  return chunks;
}

// Cuts after the last colon: "profile 'x': 0h: bad length" gives "bad length". A message without
// that opening, or whose last colon has no space after it, comes back whole. The result points
// into the message and lives no longer than it does.
const char* profileReason(const char* message) {
  const char* reason = std::strrchr(message, ':');
  return reason && reason[1] == ' ' && std::strncmp(message, "profile '", 9) == 0 ? reason + 2 : message;
}

std::uint32_t framesLeftOut(std::FILE* file) {
  const long start = std::ftell(file);
  if (start < 0) return 0;
  const std::uint32_t frames = walkToPixels(file);
  // readPng calls this just before png_read_info, which needs the file at its signature again. If
  // the place cannot be restored, the count is given up as 0.
  return std::fseek(file, start, SEEK_SET) == 0 ? frames : 0;
}

bool textWithinCap(std::FILE* file, std::size_t cap, std::vector<std::string>& stale) {
  const long start = std::ftell(file);
  if (start < 0) return false;
  const bool within = walkTextChunks(file, cap, stale);
  // The seek stands first so that the place is restored even when the walk has failed. It also
  // clears the end-of-file mark that a cut-short walk leaves, which pngFailure later tests.
  return std::fseek(file, start, SEEK_SET) == 0 && within;
}

void readPngColour(png_structp png, png_infop info, ImageFile& image) {
  PngColour& colour = image.pngColour;
  colour.hasGamma = png_get_gAMA(png, info, &colour.gamma) != 0;
  double* c = colour.chromaticities;
  colour.hasChromaticities = png_get_cHRM(png, info, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7]) != 0;
  int intent = 0;
  colour.srgbIntent = png_get_sRGB(png, info, &intent) ? intent : -1;
  readBackground(png, info, colour);
  png_timep time = nullptr;
  if (png_get_tIME(png, info, &time) && time) {
    colour.hasTime = true;
    colour.year = time->year;
    std::uint8_t* rest = colour.monthDayHourMinuteSecond;
    rest[0] = time->month, rest[1] = time->day, rest[2] = time->hour, rest[3] = time->minute, rest[4] = time->second;
  }
  png_uint_32 x = 0, y = 0;
  int unit = 0;
  if (png_get_pHYs(png, info, &x, &y, &unit) && unit == PNG_RESOLUTION_UNKNOWN && x > 0 && y > 0) {
    colour.aspect[0] = x;
    colour.aspect[1] = y;
  }
  png_textp texts = nullptr;
  const int count = png_get_text(png, info, &texts, nullptr);
  std::uint32_t unwritable = 0;
  for (int i = 0; i < count; ++i) {
    if (!texts[i].key) continue;
    if (!writableKeyword(texts[i].key)) {
      ++unwritable;
    } else if (std::strcmp(texts[i].key, "Description") == 0) {
      colour.description = chunkOf(texts[i]);
    } else if (!isMetadataKey(texts[i].key)) {
      colour.texts.push_back(chunkOf(texts[i]));
    }
  }
  if (unwritable > 0)
    image.leftOut.push_back(std::to_string(unwritable) + " PNG text chunk" + (unwritable == 1 ? " is" : "s are") +
                            " left out: no keyword (PNG's keywords are 1 to 79 printable Latin-1 characters)");
}

void setPngColour(png_structp png, png_infop info, const ImageFile& image, const std::vector<TextChunk>& metadata,
                  std::vector<png_text>& texts) {
  const PngColour& colour = image.pngColour;
  // An ICC profile says all that sRGB would; PNG wants one or the other.
  if (colour.srgbIntent >= 0 && image.iccProfile.empty()) png_set_sRGB(png, info, colour.srgbIntent);
  if (colour.hasGamma) png_set_gAMA(png, info, colour.gamma);
  const double* c = colour.chromaticities;
  if (colour.hasChromaticities) png_set_cHRM(png, info, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
  if (colour.aspect[0] > 0 && !(image.dpiX > 0 && image.dpiY > 0))
    png_set_pHYs(png, info, colour.aspect[0], colour.aspect[1], PNG_RESOLUTION_UNKNOWN);
  if (colour.hasTime) {
    const std::uint8_t* rest = colour.monthDayHourMinuteSecond;
    png_time time{colour.year, rest[0], rest[1], rest[2], rest[3], rest[4]};
    png_set_tIME(png, info, &time);
  }
  if (colour.hasBackground) {
    // Held in 8 bits; a 16-bit picture's background is in its samples' scale.
    const int scale = image.bitDepth == 16 ? 257 : 1;
    png_color_16 background{};
    background.gray = static_cast<png_uint_16>(colour.background[0] * scale);
    background.red = background.gray, background.green = static_cast<png_uint_16>(colour.background[1] * scale);
    background.blue = static_cast<png_uint_16>(colour.background[2] * scale);
    png_set_bKGD(png, info, &background);
  }
  texts.clear();
  // libpng copies the records' text in png_set_text, below: the chunks need live only until then.
  std::vector<TextChunk> chunks;
  for (const TextChunk& chunk : metadata)
    chunks.push_back(chunk.key == "Description" ? commentChunk(chunk, colour.description) : chunk);
  for (const TextChunk& chunk : chunks) texts.push_back(recordOf(chunk));
  for (const TextChunk& chunk : colour.texts) texts.push_back(recordOf(chunk));
  if (!texts.empty()) png_set_text(png, info, texts.data(), static_cast<int>(texts.size()));
}
