// PNG files through libpng (see png_file.h).
//
// libpng reports errors by longjmp. The reader and writer keep their C++
// objects in the caller's frame, above the setjmp, so a jump back to it skips
// no destructor.
#include "imagefiles/png_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <png.h>

#include "imagefiles/file_names.h"
#include "imagefiles/file_support.h"
#include "imagefiles/png_chunks.h"
#include "imagefiles/png_idat.h"

namespace {

struct PngError {
  char message[200];
  char profileRefused[200];  // libpng's warning about the file's ICC profile (it may leave it out, or keep it)
};

void pngError(png_structp png, png_const_charp message) {
  auto* e = static_cast<PngError*>(png_get_error_ptr(png));
  std::snprintf(e->message, sizeof e->message, "%s", message);
  png_longjmp(png, 1);
}

// The one warning a user is told of: a profile libpng refuses is left out of the picture read.
void pngWarning(png_structp png, png_const_charp message) {
  auto* e = static_cast<PngError*>(png_get_error_ptr(png));
  if (std::strncmp(message, "iCCP: ", 6) == 0 && !e->profileRefused[0])
    std::snprintf(e->profileRefused, sizeof e->profileRefused, "%s", profileReason(message + 6));
}

// Deflate's longest match (258 bytes from a code of at least two bits) bounds
// how many decoded bytes one byte of the file can give: about 1032.
constexpr std::uint64_t kDensestDeflate = 1032;

// The header's size against the pixel limit and against the data the file can
// hold, before any pixel memory. Touches no libpng call that can raise.
bool acceptPngSize(png_structp png, png_infop info, std::FILE* file, const std::string& path,
                   const ReadOptions& options, std::string& error) {
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (!withinPixelLimit(path, width, height, options, error)) return false;
  const std::uint64_t coded = std::uint64_t{png_get_rowbytes(png, info)} * height;
  return holdsEnoughData(path, "PNG", coded, kDensestDeflate, fileBytesOf(file), error);
}

void readPngHeader(png_structp png, png_infop info, const ReadOptions& options, ImageFile& image) {
  const int colorType = png_get_color_type(png, info);
  image.sourceBitDepth = png_get_bit_depth(png, info);
  image.bitDepth = options.sixteenBits && image.sourceBitDepth == 16 ? 16 : 8;
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colorType == PNG_COLOR_TYPE_GRAY && image.sourceBitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (image.sourceBitDepth == 16 && image.bitDepth == 8) png_set_strip_16(png);
  if (image.bitDepth == 16 && littleEndianHost()) png_set_swap(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  image.width = png_get_image_width(png, info);
  image.height = png_get_image_height(png, info);
  image.channels = png_get_channels(png, info);
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 length = 0;
  if (png_get_iCCP(png, info, &name, &compression, &profile, &length) && profile) {
    image.iccProfile.assign(profile, profile + length);
    if (name) image.iccName = name;
  }
  png_uint_32 resX = 0, resY = 0;
  int unit = 0;
  if (png_get_pHYs(png, info, &resX, &resY, &unit) && unit == PNG_RESOLUTION_METER) {
    image.dpiX = resX * 0.0254;
    image.dpiY = resY * 0.0254;
  }
}

// Ancillary chunks are held whole in memory, so none may take more than the
// cap and only so many are kept. Chunks we do not use (palettes of suggestions, unknown ones) are skipped in
// small reads, never allocated whole; for the ones we use (the ICC profile, the
// colour chunks, text carried to a PNG output) libpng holds decompressed data
// to the cap.
// libpng caps what text decompresses to, not what a text chunk declares: one
// that declares more than the cap leaves all text out (see textWithinCap).
void limitAncillaryData(png_structp png, const ReadOptions& options, bool keepText) {
  static const png_byte kUsed[] = "iCCP\0pHYs\0gAMA\0sBIT\0cHRM\0sRGB\0bKGD\0tIME\0tEXt\0zTXt\0iTXt\0";
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_AS_DEFAULT, kUsed, keepText ? 11 : 8);
  png_set_chunk_malloc_max(png, options.maxAncillaryBytes);
  png_set_chunk_cache_max(png, 1000);
}

// libpng says only "Read Error" when the data runs out; a CRC or a bad code is damage.
std::string pngFailure(std::FILE* file, const std::string& path, const PngError& e) {
  if (std::feof(file) && std::strcmp(e.message, "Read Error") == 0)
    return unreadable(path, "PNG", ReadFault::Truncated, "the file ends before its picture does");
  if (std::strstr(e.message, "memory") || std::strstr(e.message, "chunk data is too large"))
    return unreadable(path, "PNG", ReadFault::Damaged,
                      std::string(e.message) + "; a chunk larger than the ancillary data cap");
  return unreadable(path, "PNG", ReadFault::Damaged, e.message);
}

// The notices for what the read did not take, outside libpng's setjmp frame.
void noteWhatWasLeftOut(ImageFile& image, std::uint32_t frames, bool textKept, const PngError& e,
                        const ReadOptions& options) {
  if (frames > 0)
    image.leftOut.push_back(std::to_string(frames) + (frames == 1 ? " frame" : " frames") +
                            " of its animation left out: only the first picture of an animated PNG is read");
  // libpng keeps a profile whose flaw it only warns of (a PCS illuminant other than D50): the notice says which.
  if (e.profileRefused[0] && image.iccProfile.empty())
    image.leftOut.push_back(std::string("the ICC profile is left out: it is damaged (") + e.profileRefused + ")");
  else if (e.profileRefused[0])
    image.leftOut.push_back(std::string("the ICC profile is written as it came, though libpng finds fault with it (") +
                            e.profileRefused + ")");
  if (!textKept)
    image.leftOut.push_back("the PNG text is left out: one of its chunks declares more than the ancillary data cap (" +
                            std::to_string(options.maxAncillaryBytes >> 20) + " MB)");
}

// Rows in bands, passes of an interlaced file one after the other, with
// progress between bands. The rows' memory grows as they come out (an
// interlaced file fills every row in each pass, so it has all of it at once),
// or is the caller's sink's; false when memory runs out. `rows` holds one band's row pointers.
bool readRows(png_structp png, png_infop info, ImageFile& image, std::size_t bytes, std::uint64_t fileBytes,
              std::vector<png_bytep>& rows, const ReadOptions& options) {
  const std::uint32_t height = image.height;
  const std::size_t stride = bytes / height;
  const int passes = png_get_interlace_type(png, info) == PNG_INTERLACE_ADAM7 ? 7 : 1;
  const std::uint64_t total = std::uint64_t{height} * static_cast<std::uint64_t>(passes);
  const bool sunk = passes == 1 && rowsGoToSink(options, image, bytes, fileBytes);
  if (passes > 1 && !growPixels(image.pixels, bytes, bytes, fileBytes)) return false;
  for (int pass = 0; pass < passes; ++pass) {
    for (std::uint32_t y = 0; y < height; y += kRowBand) {
      const std::uint32_t band = std::min(kRowBand, height - y);
      std::size_t bandStride = stride;
      std::uint8_t* to = sunk ? options.sink.rows(options.sink.context, image, y, band, &bandStride) : nullptr;
      if (sunk ? !to : !growPixels(image.pixels, rowOffset(stride, y + band), bytes, fileBytes)) return false;
      if (!sunk) to = image.pixels.data() + rowOffset(stride, y);
      for (std::uint32_t r = 0; r < band; ++r) rows[r] = to + rowOffset(bandStride, r);
      png_read_rows(png, rows.data(), nullptr, band);
      if (sunk) options.sink.filled(options.sink.context, image, y, band);
      const std::uint64_t done = std::uint64_t{height} * static_cast<std::uint64_t>(pass) + y + band;
      if (!rowsMayGoOn(options.progress, done, total, height)) png_error(png, kStoppedByCaller);
    }
  }
  return true;
}

// zlib level 3 and a choice of the Sub and Up filters per row: on photographs and
// scans about as small as level 6 with every filter tried, in a third of the time
// (the benchmark's table). Level 0 stores, so filtering would only cost time; 7
// to 9 ask for the smallest file, so every filter is tried.
int compressionLevel(int asked) {
  constexpr int kDefaultLevel = 3;
  return asked < 0 ? kDefaultLevel : std::min(asked, 9);
}

void chooseCompression(png_structp png, int asked) {
  png_set_compression_level(png, compressionLevel(asked));
  png_set_filter(png, PNG_FILTER_TYPE_BASE, filtersForLevel(compressionLevel(asked)));
}

void writeRows(png_structp png, std::vector<png_bytep>& rows, const RowProgress& progress) {
  const std::uint32_t height = static_cast<std::uint32_t>(rows.size());
  for (std::uint32_t y = 0; y < height; y += kRowBand) {
    const std::uint32_t band = std::min(kRowBand, height - y);
    png_write_rows(png, rows.data() + y, band);
    if (!rowsMayGoOn(progress, y + band, height, height)) png_error(png, kStoppedByCaller);
  }
}

// libpng's rows for a small picture (a large one is written in bands): its
// pixels, or the caller's rows gathered into `held`.
void pointRows(const ImageFile& image, std::vector<png_bytep>& rows, std::vector<std::uint8_t>& held) {
  const std::size_t stride = rowBytesOf(image);
  if (image.pixels.empty()) held.resize(stride * image.height);
  rows.resize(image.height);
  for (std::uint32_t r = 0; r < image.height; ++r) {
    if (image.pixels.empty()) {
      std::uint8_t* to = held.data() + rowOffset(stride, r);
      const std::uint8_t* from = rowToWrite(image, r, to);
      if (from != to) std::memcpy(to, from, stride);
      rows[r] = to;
    } else {
      rows[r] = const_cast<png_bytep>(image.pixels.data()) + rowOffset(stride, r);
    }
  }
}

bool readPng(std::FILE* file, const std::string& path, const ReadOptions& options, ImageFile& image,
             std::vector<png_bytep>& rows, std::string& error) {
  PngError e{"unknown error", ""};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &e, pngError, pngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    error = "out of memory reading " + quoted(path);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    const bool stopped = std::strcmp(e.message, kStoppedByCaller) == 0;
    error = stopped ? stoppedWhile("reading", path) : pngFailure(file, path, e);
    return false;
  }
  png_init_io(png, file);
  // libpng's own default refuses pictures over a million pixels wide; the pixel limit is ours.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  const bool textKept = textWithinCap(file, options.maxAncillaryBytes, image.leftOut);
  limitAncillaryData(png, options, textKept);
  const std::uint32_t frames = framesLeftOut(file);
  png_read_info(png, info);
  if (!acceptPngSize(png, info, file, path, options, error)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  readPngHeader(png, info, options, image);
  std::size_t bytes = 0;
  if (!pixelBufferBytes(image.width, image.height, image.channels * image.bitDepth / 8, bytes))
    png_error(png, "image too large");
  if (!allocateItems(rows, kRowBand) || !readRows(png, info, image, bytes, fileBytesOf(file), rows, options)) {
    png_destroy_read_struct(&png, &info, nullptr);
    error = outOfMemory(path, bytes);
    return false;
  }
  png_read_end(png, info);
  readPngColour(png, info, image);
  png_destroy_read_struct(&png, &info, nullptr);
  noteWhatWasLeftOut(image, frames, textKept, e, options);
  return true;
}

// EXIF in its own chunk, where readers of PNG look for it.
void setExif(png_structp png, png_infop info, const WriteOptions& options) {
  if (!options.metadata || options.metadata->exif.empty()) return;
  const std::vector<std::uint8_t>& exif = options.metadata->exif;
  png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif.size()), const_cast<png_bytep>(exif.data()));
}

bool writePng(std::FILE* file, const std::string& path, const ImageFile& image, const WriteOptions& options,
              const std::vector<TextChunk>& metadataTexts, std::vector<png_bytep>& rows,
              std::vector<std::uint8_t>& held, std::vector<png_text>& texts, std::string& error) {
  static const int colorTypes[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                   PNG_COLOR_TYPE_RGB_ALPHA};
  PngError e{"unknown error", ""};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &e, pngError, pngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    error = "out of memory writing " + quoted(path);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    const bool stopped = std::strcmp(e.message, kStoppedByCaller) == 0;
    error = stopped ? stoppedWhile("writing", path) : "cannot write " + quoted(path) + " (" + e.message + ")";
    return false;
  }
  png_init_io(png, file);
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);  // PNG holds any width to 2^31 - 1
  png_set_benign_errors(png, 1);  // a profile libpng finds wrong is left out, not the whole file
  chooseCompression(png, options.pngCompression);
  png_set_IHDR(png, info, image.width, image.height, image.bitDepth, colorTypes[image.channels], PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!image.iccProfile.empty())
    png_set_iCCP(png, info, image.iccName.empty() ? "icc" : image.iccName.c_str(), PNG_COMPRESSION_TYPE_BASE,
                 image.iccProfile.data(), static_cast<png_uint_32>(image.iccProfile.size()));
  if (image.dpiX > 0 && image.dpiY > 0)
    png_set_pHYs(png, info, static_cast<png_uint_32>(image.dpiX / 0.0254 + 0.5),
                 static_cast<png_uint_32>(image.dpiY / 0.0254 + 0.5), PNG_RESOLUTION_METER);
  setPngColour(png, info, image, metadataTexts, texts);
  setExif(png, info, options);
  png_write_info(png, info);
  if (worthBanding(image)) {
    // Large images: the image data compressed on the caller's threads; libpng has written all that comes before it.
    png_destroy_write_struct(&png, &info);
    bool stopped = false;
    const int level = compressionLevel(options.pngCompression);
    if (writeBandedImageData(file, image, level, options.threads, options.progress, stopped, error)) return true;
    error = stopped ? stoppedWhile("writing", path) : "cannot write " + quoted(path) + " (" + error + ")";
    return false;
  }
  pointRows(image, rows, held);
  if (image.bitDepth == 16 && littleEndianHost()) png_set_swap(png);
  writeRows(png, rows, options.progress);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool readPngFile(std::FILE* file, const std::string& path, const ReadOptions& options, ImageFile& image,
                 std::string& error) {
  std::vector<png_bytep> rows;  // outside the setjmp frame: a longjmp skips no destructor
  return readPng(file, path, options, image, rows, error);
}

bool writePngFile(std::FILE* file, const std::string& path, const ImageFile& image, const WriteOptions& options,
                  std::string& error) {
  std::vector<png_bytep> rows;
  std::vector<std::uint8_t> held;
  std::vector<png_text> texts;
  const std::vector<TextChunk> metadataTexts =
      options.metadata ? metadataTextChunks(*options.metadata) : std::vector<TextChunk>();
  return writePng(file, path, image, options, metadataTexts, rows, held, texts, error);
}
