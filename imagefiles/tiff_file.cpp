// TIFF reading (see tiff_file.h); the writer is tiff_writer.cpp. libtiff reports through handlers
// that are process-wide; they are silenced and each call checks return codes.
#include "imagefiles/tiff_file.h"

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include <tiffio.h>

#include "hostkit/checked_size.h"
#include "imagefiles/file_names.h"
#include "imagefiles/file_support.h"

namespace {

void silence() {
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
}

// libtiff's first complaint about one open file, kept for the refusal's line.
struct TiffComplaint {
  char message[256] = "";
};

int noteComplaint(TIFF*, void* context, const char* module, const char* format, va_list args) {
  auto* complaint = static_cast<TiffComplaint*>(context);
  if (complaint->message[0] == '\0') {
    char text[200];
    std::vsnprintf(text, sizeof text, format, args);
    std::snprintf(complaint->message, sizeof complaint->message, "%s: %s", module ? module : "libtiff", text);
  }
  return 1;
}

int ignoreWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct OptionsFreer {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// No single allocation of libtiff's own may exceed this: the strip and tag
// buffers of a real file are far smaller, a forged header's can be gigabytes.
constexpr tmsize_t kMaxTiffAllocation = tmsize_t{1} << 30;

// libtiff reads the input's one descriptor by offset, never mapped: a file cut
// while it is read gives a short read, not a fault. Its position is its own.
struct TiffStream {
  const InputFile* file = nullptr;
  std::uint64_t at = 0;
};

tmsize_t readStream(thandle_t handle, void* into, tmsize_t bytes) {
  auto* stream = static_cast<TiffStream*>(handle);
  if (bytes < 0) return -1;
  const long long got = readInputAt(*stream->file, stream->at, into, static_cast<std::size_t>(bytes));
  if (got > 0) stream->at += static_cast<std::uint64_t>(got);
  return static_cast<tmsize_t>(got);
}

tmsize_t refuseWrite(thandle_t, void*, tmsize_t) { return -1; }

toff_t seekStream(thandle_t handle, toff_t offset, int whence) {
  auto* stream = static_cast<TiffStream*>(handle);
  const std::uint64_t base = whence == SEEK_CUR ? stream->at : whence == SEEK_END ? stream->file->size : 0;
  stream->at = base + offset;  // past the end, reads come back short
  return stream->at;
}

int keepOpen(thandle_t) { return 0; }  // the descriptor is the InputFile's
toff_t streamSize(thandle_t handle) { return static_cast<TiffStream*>(handle)->file->size; }
int noMapping(thandle_t, void**, toff_t*) { return 0; }
void noUnmapping(thandle_t, void*, toff_t) {}

Tiff openForReading(TiffStream& stream, const std::string& path, TiffComplaint& complaint) {
  std::unique_ptr<TIFFOpenOptions, OptionsFreer> options(TIFFOpenOptionsAlloc());
  if (!options) return Tiff();
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kMaxTiffAllocation);
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), noteComplaint, &complaint);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), ignoreWarning, nullptr);
  return Tiff(TIFFClientOpenExt(path.c_str(), "rm", &stream, readStream, refuseWrite, seekStream, keepOpen, streamSize,
                                noMapping, noUnmapping, options.get()));
}

struct Layout {
  std::uint32_t width = 0, height = 0;
  std::uint16_t samples = 1, bits = 8, photometric = 0, planar = PLANARCONFIG_CONTIG, sampleFormat = SAMPLEFORMAT_UINT;
  std::uint16_t extraCount = 0;
};

Layout readLayout(TIFF* tiff) {
  Layout l;
  std::uint16_t* extra = nullptr;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &l.width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &l.height);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &l.bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &l.planar);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &l.sampleFormat);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &l.extraCount, &extra);
  TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &l.photometric);
  return l;
}

// Grey or RGB, 8 or 16 bits, one plane, at most one extra (alpha) sample: read line by line as stored.
bool isPlain(const Layout& l) {
  const int colour = l.samples - l.extraCount;
  const bool grey = (l.photometric == PHOTOMETRIC_MINISBLACK && colour == 1);
  const bool rgb = (l.photometric == PHOTOMETRIC_RGB && colour == 3);
  return (grey || rgb) && l.extraCount <= 1 && (l.bits == 8 || l.bits == 16) && l.planar == PLANARCONFIG_CONTIG &&
         l.sampleFormat == SAMPLEFORMAT_UINT;
}

// The densest coding of a compression: at most this many decoded bytes come
// from one byte of the file (PackBits: 128 from 2; LZW: about 1400 at the end
// of a 12-bit code table; Deflate: 1032). 0 where no useful bound exists.
std::uint64_t densestCoding(std::uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE: return 1;
    case COMPRESSION_PACKBITS: return 64;
    case COMPRESSION_LZW: return 2000;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return 1100;
    default: return 0;
  }
}

// What the strips or tiles decode to: tiles are coded whole, strips hold the
// picture's rows (each plane's, when planes are separate). A product beyond
// size_t is a forged header, refused as needing too much.
std::size_t decodedBytes(TIFF* tiff, const Layout& l, std::uint64_t count) {
  std::size_t total = SIZE_MAX;
  std::size_t rows = 0;
  const std::size_t planes = l.planar == PLANARCONFIG_SEPARATE ? l.samples : 1;
  if (TIFFIsTiled(tiff))
    hostkit::checkedProduct(static_cast<std::size_t>(TIFFTileSize64(tiff)), static_cast<std::size_t>(count), &total);
  else if (hostkit::checkedProduct(l.height, planes, &rows))
    hostkit::checkedProduct(static_cast<std::size_t>(TIFFScanlineSize64(tiff)), rows, &total);
  return total;
}

// Every strip or tile must lie inside the file, and together they must hold
// enough data for the picture at the compression's densest coding; otherwise
// the file is cut short (or lies), and decoding would fill memory from nothing.
bool checkStrips(TIFF* tiff, const Layout& l, std::uint64_t fileBytes, const std::string& path, std::string& error) {
  const std::uint64_t count = TIFFIsTiled(tiff) ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
  if (count == 0) {
    error = unreadable(path, "TIFF", ReadFault::Damaged, "it declares " + std::to_string(count) + " strips or tiles");
    return false;
  }
  std::uint64_t held = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t offset = TIFFGetStrileOffset(tiff, i);
    const std::uint64_t bytes = TIFFGetStrileByteCount(tiff, i);
    if (offset > fileBytes || bytes > fileBytes - offset) {
      error = unreadable(
          path, "TIFF", ReadFault::Truncated,
          "strip or tile " + std::to_string(i + 1) + " of " + std::to_string(count) + " lies past the end of the file");
      return false;
    }
    held += bytes;
  }
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  const std::uint64_t densest = densestCoding(compression);
  return densest == 0 || holdsEnoughData(path, "TIFF", decodedBytes(tiff, l, count), densest, held, error);
}

// Tiles come in steps of 16 pixels; one much larger than its picture holds
// only padding, and its buffer would be memory no data fills. Common tiles are
// at most 4096 on a side, so up to that any picture may have them.
bool tilesFit(TIFF* tiff, const Layout& l, const std::string& path, std::string& error) {
  if (!TIFFIsTiled(tiff)) return true;
  std::uint32_t tileW = 0, tileH = 0;
  TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileW);
  TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileH);
  const auto widest = [](std::uint32_t side) { return std::max<std::uint64_t>(std::uint64_t{side} + 15, 4096); };
  if (tileW > 0 && tileH > 0 && tileW <= widest(l.width) && tileH <= widest(l.height)) return true;
  error = unreadable(path, "TIFF", ReadFault::Damaged,
                     "tiles of " + std::to_string(tileW) + " x " + std::to_string(tileH) + " for a picture of " +
                         std::to_string(l.width) + " x " + std::to_string(l.height));
  return false;
}

// A page's declared size against the pixel limit and the data present, before any pixel memory.
bool acceptTiffPage(TIFF* tiff, const Layout& l, const std::string& path, const ReadOptions& options,
                    std::uint64_t fileBytes, std::string& error) {
  if (l.width == 0 || l.height == 0) {
    error = unreadable(path, "TIFF", ReadFault::Damaged, "no width or height");
    return false;
  }
  if (!withinPixelLimit(path, l.width, l.height, options, error)) return false;
  std::size_t bytes = 0;
  if (!pixelBufferBytes(l.width, l.height, 4, bytes)) {
    error = unreadable(path, "TIFF", ReadFault::Unsupported, "too large for memory");
    return false;
  }
  return tilesFit(tiff, l, path, error) && checkStrips(tiff, l, fileBytes, path, error);
}

// One tile's samples, clipped to the picture, narrowed to 8 bits.
void placeTile(const std::uint8_t* tile, const Layout& l, std::uint32_t x0, std::uint32_t y0, std::uint32_t tileW,
               std::uint32_t tileH, ImageFile& image) {
  const std::size_t rowSamples = static_cast<std::size_t>(l.width) * l.samples;
  const std::uint32_t w = std::min(tileW, l.width - x0), h = std::min(tileH, l.height - y0);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* out = image.pixels.data() + rowOffset(rowSamples, y0 + y) + static_cast<std::size_t>(x0) * l.samples;
    const std::size_t first = static_cast<std::size_t>(y) * tileW * l.samples;
    for (std::size_t i = 0; i < static_cast<std::size_t>(w) * l.samples; ++i)
      out[i] = l.bits == 8 ? tile[first + i]
                           : static_cast<std::uint8_t>(reinterpret_cast<const std::uint16_t*>(tile)[first + i] >> 8);
  }
}

bool readPlainTiles(TIFF* tiff, const Layout& l, const RowProgress& progress, ImageFile& image, bool& stopped) {
  std::uint32_t tileW = 0, tileH = 0;
  TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileW);
  TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileH);
  std::size_t needed = 0;
  if (!hostkit::checkedImageBytes(tileW, tileH, std::uint64_t{l.samples} * (l.bits / 8), &needed) || needed == 0 ||
      static_cast<std::uint64_t>(TIFFTileSize64(tiff)) < needed)
    return false;
  std::size_t bytes = 0;
  std::vector<std::uint8_t> tile;
  if (!pixelBufferBytes(l.width, l.height, l.samples, bytes) || !allocateItems(image.pixels, bytes) ||
      !allocateItems(tile, static_cast<std::size_t>(TIFFTileSize64(tiff))))
    return false;
  for (std::uint32_t y = 0; y < l.height; y += tileH) {
    for (std::uint32_t x = 0; x < l.width; x += tileW) {
      if (TIFFReadTile(tiff, tile.data(), x, y, 0, 0) < 0) return false;
      placeTile(tile.data(), l, x, y, tileW, tileH, image);
    }
    const std::uint32_t rows = std::min(tileH, l.height - y) + y;
    if (!rowsMayGoOn(progress, rows, l.height, l.height)) return !(stopped = true);
  }
  return true;
}

bool readPlain(TIFF* tiff, const Layout& l, const RowProgress& progress, ImageFile& image, bool& stopped) {
  image.channels = l.samples;
  if (TIFFIsTiled(tiff)) {
    image.sourceBitDepth = l.bits;
    return readPlainTiles(tiff, l, progress, image, stopped);
  }
  image.sourceBitDepth = l.bits;
  std::size_t bytes = 0;
  if (!pixelBufferBytes(l.width, l.height, l.samples, bytes) || !allocateItems(image.pixels, bytes)) return false;
  const std::size_t rowSamples = bytes / l.height;
  std::vector<std::uint8_t> line;
  std::size_t lineBytes = 0;
  if (!hostkit::checkedProduct(rowSamples, l.bits / 8, &lineBytes) || TIFFScanlineSize64(tiff) < lineBytes ||
      !allocateItems(line, static_cast<std::size_t>(TIFFScanlineSize64(tiff))))
    return false;
  for (std::uint32_t y = 0; y < l.height; ++y) {
    if (TIFFReadScanline(tiff, line.data(), y, 0) < 0) return false;
    if ((y + 1) % kRowBand == 0 && !rowsMayGoOn(progress, y + 1, l.height, l.height)) return !(stopped = true);
    std::uint8_t* out = image.pixels.data() + rowOffset(rowSamples, y);
    if (l.bits == 8) {
      std::copy(line.begin(), line.begin() + rowSamples, out);
    } else {
      const auto* wide = reinterpret_cast<const std::uint16_t*>(line.data());  // native order: libtiff swabs
      for (std::size_t i = 0; i < rowSamples; ++i) out[i] = static_cast<std::uint8_t>(wide[i] >> 8);
    }
  }
  return true;
}

// Grey that is not plain (bilevel, 2- or 4-bit, white is zero) comes through the RGBA path as R = G = B.
bool isGrey(const Layout& l) {
  const bool grey = l.photometric == PHOTOMETRIC_MINISBLACK || l.photometric == PHOTOMETRIC_MINISWHITE;
  return grey && l.samples - l.extraCount == 1;
}

// Keeps one sample of three (and the alpha): the picture was grey.
void narrowToGrey(ImageFile& image) {
  const int from = image.channels, to = image.channels - 2;
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
  for (std::size_t i = 0; i < count; ++i) {
    image.pixels[i * to] = image.pixels[i * from];
    if (to == 2) image.pixels[i * to + 1] = image.pixels[i * from + 3];
  }
  image.pixels.resize(count * to);
  image.channels = to;
}

// Everything else libtiff can turn into RGBA; alpha is kept only when the file has some.
bool readThroughRgba(TIFF* tiff, const Layout& l, ImageFile& image) {
  std::vector<std::uint32_t> raster;
  std::size_t pixels = 0;
  image.channels = l.extraCount > 0 ? 4 : 3;
  image.sourceBitDepth = l.bits;
  if (!hostkit::checkedProduct(l.width, l.height, &pixels) || !allocateItems(raster, pixels)) return false;
  // Stop at the first error: a strip that cannot be read is damage, not a black band.
  if (!TIFFReadRGBAImageOriented(tiff, l.width, l.height, raster.data(), ORIENTATION_TOPLEFT, 1)) return false;
  std::size_t bytes = 0;
  if (!hostkit::checkedProduct(pixels, image.channels, &bytes) || !allocateItems(image.pixels, bytes)) return false;
  for (std::size_t i = 0; i < raster.size(); ++i) {
    std::uint8_t* p = image.pixels.data() + i * image.channels;
    p[0] = TIFFGetR(raster[i]);
    p[1] = TIFFGetG(raster[i]);
    p[2] = TIFFGetB(raster[i]);
    if (image.channels == 4) p[3] = TIFFGetA(raster[i]);
  }
  return true;
}

// How this page was stored, for a TIFF output that stores it alike.
void readStorage(TIFF* tiff, ImageFile& image) {
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &image.storage.tiffCompression);
  if (!TIFFIsTiled(tiff)) return;
  TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &image.storage.tileWidth);
  TIFFGetField(tiff, TIFFTAG_TILELENGTH, &image.storage.tileHeight);
}

// Reduced-resolution copies (thumbnails, previews) are not pages of their own.
bool isPage(TIFF* tiff) {
  std::uint32_t subfile = 0;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SUBFILETYPE, &subfile);
  return (subfile & FILETYPE_REDUCEDIMAGE) == 0;
}

void readExtras(TIFF* tiff, ImageFile& image) {
  readStorage(tiff, image);
  std::uint32_t length = 0;
  void* profile = nullptr;
  if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &length, &profile) && profile && length)
    image.iccProfile.assign(static_cast<std::uint8_t*>(profile), static_cast<std::uint8_t*>(profile) + length);
  float x = 0, y = 0;
  std::uint16_t unit = RESUNIT_INCH;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
  const bool given = TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x) && TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y);
  if (unit != RESUNIT_NONE && given && x > 0 && y > 0) {
    const double scale = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
    image.dpiX = x * scale;
    image.dpiY = y * scale;
  }
}

}  // namespace

// Whether the header points at a first directory beyond the file's end: a file cut short.
bool directoryPastEnd(const InputFile& file) {
  unsigned char head[8] = {};
  if (readInputAt(file, 0, head, sizeof head) != sizeof head || head[2] + head[3] != 42) return false;
  const bool little = head[0] == 'I';
  std::uint32_t offset = 0;
  for (int i = 0; i < 4; ++i) offset |= std::uint32_t{head[little ? 4 + i : 7 - i]} << (8 * i);
  return offset + std::uint64_t{2} > file.size;
}

// Why libtiff cannot take the layout, or empty when it can.
std::string unsupportedLayout(TIFF* tiff, const Layout& l) {
  if (isPlain(l)) return std::string();
  char why[1024] = "";
  return TIFFRGBAImageOK(tiff, why) ? std::string() : std::string(why);
}

std::string readFailure(const std::string& path, const ImageFile& image, const TiffComplaint& complaint) {
  if (complaint.message[0] == '\0' && image.pixels.empty())
    return outOfMemory(path, static_cast<std::size_t>(std::uint64_t{image.width} * image.height * 4));
  return unreadable(path, "TIFF", ReadFault::Damaged, complaint.message);
}

// The file and stream come first: libtiff's handle reads through them until it
// is closed. The file is a duplicate of the input's descriptor (the same open
// file, not opened again), so the source stays put however its owner moves.
struct TiffSource {
  InputFile file;
  TiffStream stream;
  TiffComplaint complaint;
  Tiff tiff;
  std::vector<std::uint64_t> pages;  // each page's directory offset, in order
  std::uint64_t largestPage = 0;     // width x height
};

void TiffSourceDeleter::operator()(TiffSource* source) const { delete source; }

namespace {

// One walk of the main chain: every page's directory, so that reading a page
// goes straight to it. libtiff refuses a chain that loops, so this ends.
void findPages(TiffSource& source) {
  TIFF* tiff = source.tiff.get();
  do {
    if (!isPage(tiff)) continue;
    source.pages.push_back(TIFFCurrentDirOffset(tiff));
    std::uint32_t width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    source.largestPage = std::max(source.largestPage, std::uint64_t{width} * height);
  } while (TIFFReadDirectory(tiff));
}

}  // namespace

bool openTiffSource(const InputFile& file, TiffSourcePtr& source, std::string& error) {
  silence();
  TiffSourcePtr opened(new TiffSource);
  if (!duplicateInputFile(file, opened->file)) {
    error = "cannot read " + quoted(file.name) + ": " + std::strerror(errno);
    return false;
  }
  opened->stream.file = &opened->file;
  opened->tiff = openForReading(opened->stream, file.name, opened->complaint);
  if (!opened->tiff) {
    error = directoryPastEnd(file)
                ? unreadable(file.name, "TIFF", ReadFault::Truncated, "its directory lies past the end of the file")
                : unreadable(file.name, "TIFF", ReadFault::Damaged, opened->complaint.message);
    return false;
  }
  findPages(*opened);
  source = std::move(opened);
  return true;
}

std::uint32_t tiffPageCount(const TiffSource& source) { return static_cast<std::uint32_t>(source.pages.size()); }

std::uint64_t tiffLargestPage(const TiffSource& source) { return source.largestPage; }

bool readTiffPage(TiffSource& source, const ReadOptions& options, ImageFile& image, std::string& error) {
  silence();
  image = ImageFile();
  const std::string& path = source.stream.file->name;
  const std::uint64_t fileBytes = source.stream.file->size;
  TIFF* tiff = source.tiff.get();
  source.complaint = TiffComplaint();  // the line names this page's first complaint
  if (options.page >= source.pages.size()) {
    error = quoted(path) + " has no page " + std::to_string(options.page + 1);
    return false;
  }
  if (!TIFFSetSubDirectory(tiff, source.pages[options.page])) {
    error = unreadable(path, "TIFF", ReadFault::Damaged, source.complaint.message);
    return false;
  }
  const TiffComplaint& complaint = source.complaint;
  const Layout l = readLayout(tiff);
  image.width = l.width;
  image.height = l.height;
  if (!acceptTiffPage(tiff, l, path, options, fileBytes, error)) return false;
  const std::string unsupported = unsupportedLayout(tiff, l);
  if (!unsupported.empty()) {
    error = unreadable(path, "TIFF", ReadFault::Unsupported, unsupported);
    return false;
  }
  bool stopped = false;
  const bool ok = isPlain(l) ? readPlain(tiff, l, options.progress, image, stopped) : readThroughRgba(tiff, l, image);
  if (ok && !isPlain(l) && isGrey(l)) narrowToGrey(image);
  if (!ok) {
    error = stopped ? stoppedWhile("reading", path) : readFailure(path, image, complaint);
    return false;
  }
  readExtras(tiff, image);
  return true;
}

std::uint32_t countTiffPages(const std::string& path) {
  InputFile file;
  TiffSourcePtr source;
  std::string ignored;
  if (!openInputFile(path, file, ignored) || !openTiffSource(file, source, ignored)) return 0;  // the read says why
  return tiffPageCount(*source);
}

bool readTiffFile(const std::string& path, const ReadOptions& options, ImageFile& image, std::string& error) {
  image = ImageFile();
  InputFile file;
  TiffSourcePtr source;
  return openInputFile(path, file, error) && openTiffSource(file, source, error) &&
         readTiffPage(*source, options, image, error);
}
