// HEIF reading (see heif_file.h). libheif parses the boxes from memory and
// decodes the primary image whole (its decoders give a picture at once); the
// size is checked against the limit from the header before any decoding.
#include "imagefiles/heif_file.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <libheif/heif.h>

#include "imagefiles/file_names.h"
#include "imagefiles/file_support.h"
#include "imagefiles/heif_parts.h"
#include "imagefiles/input_bytes.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// libheif's words, without the line end some of them carry.
std::string wordsOf(const heif_error& e) {
  std::string words = e.message ? e.message : "";
  while (!words.empty() && (words.back() == '\n' || words.back() == ' ')) words.pop_back();
  return words;
}

std::string heifFailure(const std::string& path, const heif_error& e) {
  const std::string words = wordsOf(e);
  if (e.subcode == heif_suberror_Security_limit_exceeded)
    return unreadable(path, "HEIF", ReadFault::Damaged, "a part larger than its header declares: " + words);
  if (e.code == heif_error_Memory_allocation_error) return outOfMemory(path, 0);
  if (e.code == heif_error_Unsupported_filetype || e.code == heif_error_Unsupported_feature)
    return unreadable(path, "HEIF", ReadFault::Unsupported, words);
  const bool cut = e.subcode == heif_suberror_End_of_data || words.find("end of") != std::string::npos;
  return unreadable(path, "HEIF", cut ? ReadFault::Truncated : ReadFault::Damaged, words);
}

std::uint64_t bigEndian(const std::uint8_t* p, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | p[i];
  return value;
}

// Whether the file's top-level boxes all end within it: libheif names a file
// cut short by the box it then misses, which reads as damage.
bool boxesEndInFile(const Bytes& data) {
  for (std::uint64_t at = 0; at + 8 <= data.size();) {
    std::uint64_t size = bigEndian(data.data() + at, 4);
    if (size == 1 && at + 16 <= data.size()) size = bigEndian(data.data() + at + 8, 8);
    if (size == 0) return true;  // the last box runs to the end of the file
    if (size < 8 || size > data.size() - at) return false;
    at += size;
  }
  return true;
}

// The primary image's size against the limit, before it is decoded.
bool acceptSize(const heif_image_handle* handle, const std::string& path, const ReadOptions& options,
                std::string& error) {
  const int width = heif_image_handle_get_width(handle), height = heif_image_handle_get_height(handle);
  if (width <= 0 || height <= 0) {
    error = unreadable(path, "HEIF", ReadFault::Damaged, "its primary image has no size");
    return false;
  }
  return withinPixelLimit(path, static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), options, error);
}

struct DecodeProgress {
  const ReadOptions* options;
  int total = 0;
};

void onStart(heif_progress_step, int total, void* context) { static_cast<DecodeProgress*>(context)->total = total; }

// libheif reports the tiles of a grid as they are decoded; it cannot be stopped between them.
void onTile(heif_progress_step, int done, void* context) {
  const auto* progress = static_cast<DecodeProgress*>(context);
  rowsMayGoOn(progress->options->progress, static_cast<std::uint64_t>(done),
              static_cast<std::uint64_t>(progress->total), 100);
}

bool littleEndianHost() {
  const std::uint16_t one = 1;
  std::uint8_t first = 0;
  std::memcpy(&first, &one, 1);
  return first == 1;
}

heif_chroma chromaFor(bool alpha, bool deep) {
  if (!deep) return alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB;
  if (littleEndianHost()) return alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE;
  return alpha ? heif_chroma_interleaved_RRGGBBAA_BE : heif_chroma_interleaved_RRGGBB_BE;
}

// Samples of `bits` (10 or 12) spread over 16, as 16-bit files hold them: the
// top bits repeated below, so that the largest value is 65535.
void widenRow(std::uint8_t* row, std::size_t samples, int bits) {
  for (std::size_t i = 0; i < samples; ++i) {
    std::uint16_t value = 0;
    std::memcpy(&value, row + 2 * i, 2);
    value = static_cast<std::uint16_t>(value << (16 - bits) | value >> (2 * bits - 16));
    std::memcpy(row + 2 * i, &value, 2);
  }
}

bool decode(const heif_image_handle* handle, const ReadOptions& options, const std::string& path, ImageFile& image,
            std::string& error) {
  const bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
  // Deep samples go into 16 bits where the caller keeps them, else libheif makes them 8.
  const bool deep = options.sixteenBits && image.sourceBitDepth > 8 && image.sourceBitDepth <= 16;
  std::unique_ptr<heif_decoding_options, void (*)(heif_decoding_options*)> decoding(heif_decoding_options_alloc(),
                                                                                    heif_decoding_options_free);
  DecodeProgress progress{&options};
  decoding->convert_hdr_to_8bit = deep ? 0 : 1;
  decoding->start_progress = onStart;
  decoding->on_progress = onTile;
  decoding->progress_user_data = &progress;
  heif_image* decoded = nullptr;
  const heif_error e = heif_decode_image(handle, &decoded, heif_colorspace_RGB, chromaFor(alpha, deep), decoding.get());
  std::unique_ptr<heif_image, void (*)(const heif_image*)> owned(decoded, heif_image_release);
  if (e.code != heif_error_Ok) {
    error = heifFailure(path, e);
    return false;
  }
  const int width = heif_image_get_width(decoded, heif_channel_interleaved);
  const int height = heif_image_get_height(decoded, heif_channel_interleaved);
  if (width <= 0 || height <= 0) {
    error = unreadable(path, "HEIF", ReadFault::Damaged, "libheif decodes no picture from it");
    return false;
  }
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  image.channels = alpha ? 4 : 3;
  image.bitDepth = deep ? 16 : 8;
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
  std::size_t bytes = 0;
  if (!plane || !pixelBufferBytes(image.width, image.height, image.channels * image.bitDepth / 8, bytes) ||
      !allocateItems(image.pixels, bytes)) {
    error = outOfMemory(path, bytes);
    return false;
  }
  const std::size_t row = rowBytesOf(image);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    std::uint8_t* to = image.pixels.data() + rowOffset(row, y);
    std::memcpy(to, plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride), row);
    if (deep && image.sourceBitDepth < 16) widenRow(to, row / 2, image.sourceBitDepth);
  }
  return true;
}

}  // namespace

bool readHeifFile(const InputFile& input, const ReadOptions& options, ImageFile& image, std::string& error) {
  const std::string& path = input.name;
  Bytes data;
  HeifContextPtr context;
  HeifHandlePtr handle;
  heif_error e{heif_error_Ok, heif_suberror_Unspecified, ""};
  if (!readInputBytes(input, data, error)) return false;
  if (!openHeif(data, context, handle, e)) {
    error = boxesEndInFile(data)
                ? heifFailure(path, e)
                : unreadable(path, "HEIF", ReadFault::Truncated, "its boxes run past the end of the file");
    return false;
  }
  if (!acceptSize(handle.get(), path, options, error)) return false;
  // A grid or overlay says its own size, and a coded image its own, which
  // libheif allocates before it decodes: held to the primary image's declared
  // sides (coded ones padded to AV1's 128-pixel superblocks), so that a small
  // file cannot ask for a canvas its header does not declare.
  const int sides = std::max(heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get()));
  heif_context_set_maximum_image_size_limit(context.get(), (sides + 127) / 128 * 128 + 1);
  image.sourceBitDepth = heif_image_handle_get_luma_bits_per_pixel(handle.get());
  if (!decode(handle.get(), options, path, image, error)) return false;
  takeHeifColour(handle.get(), options.maxAncillaryBytes, image);
  nameHeifPartsLeftOut(context.get(), handle.get(), image.leftOut);
  if (rowsMayGoOn(options.progress, 1, 1, image.height)) return true;
  error = stoppedWhile("reading", path);
  return false;
}
