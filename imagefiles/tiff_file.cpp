// TIFF reading (see tiff_file.h); the writer is tiff_writer.cpp. libtiff reports through handlers
// that are process-wide; they are silenced and each call checks return codes.
#include "imagefiles/tiff_file.h"

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <tiffio.h>

#include "colour/device_colour.h"
#include "hostkit/checked_size.h"
#include "imagefiles/file_names.h"
#include "imagefiles/file_support.h"
#include "imagefiles/tiff_float.h"
#include "imagefiles/tiff_strip_reader.h"
#include "imagefiles/tiff_tags.h"

namespace {

void silence() {
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
}

// libtiff's first complaint about one open file, kept for the refusal's line,
// and the first tag whose data it could not read.
struct TiffComplaint {
  char message[256] = "";
  char warning[256] = "";    // the first warning, for a decoder that says why it stopped only so
  char dataEnded[256] = "";  // the first warning that a decoder's data ended early
  char unreadTag[64] = "";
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

// libtiff skips a tag whose data lies past the end of the file with only a
// warning and reads on: a cut palette file would come out as its indices.
int noteWarning(TIFF*, void* context, const char*, const char* format, va_list args) {
  auto* complaint = static_cast<TiffComplaint*>(context);
  char text[200];
  std::vsnprintf(text, sizeof text, format, args);
  if (complaint->warning[0] == '\0') std::snprintf(complaint->warning, sizeof complaint->warning, "%s", text);
  // A decoder that meets the end of its data may only warn and fill the rest
  // (libjpeg inside libtiff does, and the fax decoders): that is a cut file.
  const bool ended = std::strstr(text, "Premature end") || std::strstr(text, "Premature EOF");
  if (ended && complaint->dataEnded[0] == '\0')
    std::snprintf(complaint->dataEnded, sizeof complaint->dataEnded, "%s", text);
  static const char kUnread[] = "IO error during reading of \"";
  const char* tag = std::strstr(text, kUnread);
  if (complaint->unreadTag[0] != '\0' || !tag) return 1;
  tag += sizeof kUnread - 1;
  const std::size_t length = std::strcspn(tag, "\"");
  std::snprintf(complaint->unreadTag, sizeof complaint->unreadTag, "%.*s", static_cast<int>(length), tag);
  return 1;
}

struct OptionsFreer {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// No single allocation of libtiff's own may exceed this: the strip and tag
// buffers of a real file are far smaller, a forged header's can be gigabytes.
// The codecs that decode a whole strip at once (WebP, LERC, JBIG, SGILog)
// get a buffer of what the strip declares: a file must hold at least a
// thousandth of that, which real ones always do.
tmsize_t largestAllocation(std::uint64_t fileBytes) {
  constexpr std::uint64_t kFloor = std::uint64_t{64} << 20, kCeiling = std::uint64_t{1} << 30;
  const std::uint64_t scaled = fileBytes >= kCeiling / 1024 ? kCeiling : fileBytes * 1024;
  return static_cast<tmsize_t>(std::max(kFloor, scaled));
}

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
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), largestAllocation(stream.file->size));
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), noteComplaint, &complaint);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), noteWarning, &complaint);
  return Tiff(TIFFClientOpenExt(path.c_str(), "rm", &stream, readStream, refuseWrite, seekStream, keepOpen, streamSize,
                                noMapping, noUnmapping, options.get()));
}

struct Layout {
  std::uint32_t width = 0, height = 0;
  std::uint16_t samples = 1, bits = 8, photometric = 0, planar = PLANARCONFIG_CONTIG, sampleFormat = SAMPLEFORMAT_UINT;
  std::uint16_t extraCount = 0;
  std::uint16_t firstExtra = EXTRASAMPLE_UNSPECIFIED;  // what the first extra sample is: alpha of either kind, or other
  std::uint16_t inkSet = INKSET_CMYK;
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  bool keepsSixteen = false;  // 16-bit grey or RGB read as it is stored, not narrowed to 8 bits
};

// The bytes of one sample as read into the picture.
std::size_t sampleBytes(const Layout& l) { return l.keepsSixteen ? 2 : 1; }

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
  TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &l.inkSet);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &l.orientation);
  if (l.extraCount > 0 && extra) l.firstExtra = extra[0];
  return l;
}

// Grey or RGB, 8 or 16 bits, one plane, at most one extra (alpha) sample: read line by line as stored.
bool hasPlainSamples(const Layout& l) {
  const int colour = l.samples - l.extraCount;
  const bool grey = (l.photometric == PHOTOMETRIC_MINISBLACK && colour == 1);
  const bool rgb = (l.photometric == PHOTOMETRIC_RGB && colour == 3);
  return (grey || rgb) && l.extraCount <= 1 && (l.bits == 8 || l.bits == 16) && l.sampleFormat == SAMPLEFORMAT_UINT;
}

bool isPlain(const Layout& l) { return hasPlainSamples(l) && l.planar == PLANARCONFIG_CONTIG; }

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

// The bytes that strips or tiles hold between them, each byte once: strips
// that all point at the same bytes hold no more data than one of them.
std::uint64_t distinctBytes(std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges) {
  std::sort(ranges.begin(), ranges.end());
  std::uint64_t total = 0, reached = 0;
  for (const auto& range : ranges) {
    if (range.second <= reached) continue;
    total += range.second - std::max(range.first, reached);
    reached = range.second;
  }
  return total;
}

// Strip or tile `i` of `count` lies within the file; otherwise `error` says it does not.
bool stripInside(TIFF* tiff, std::uint32_t i, std::uint64_t count, std::uint64_t fileBytes, const std::string& path,
                 std::string& error) {
  const std::uint64_t offset = TIFFGetStrileOffset(tiff, i);
  const std::uint64_t bytes = TIFFGetStrileByteCount(tiff, i);
  if (offset <= fileBytes && bytes <= fileBytes - offset) return true;
  error = unreadable(
      path, "TIFF", ReadFault::Truncated,
      "strip or tile " + std::to_string(i + 1) + " of " + std::to_string(count) + " lies past the end of the file");
  return false;
}

// Every strip or tile must lie inside the file, and together (shared bytes
// counted once) they must hold enough data for the picture at the
// compression's densest coding; otherwise the file is cut short (or lies), and
// decoding would fill memory from nothing. Other compressions are bounded as
// they decode: their rows' memory grows only as rows come out.
bool checkStrips(TIFF* tiff, const Layout& l, std::uint64_t fileBytes, const std::string& path, std::uint64_t& held,
                 bool& bounded, std::string& error) {
  const std::uint64_t count = TIFFIsTiled(tiff) ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
  if (count == 0) {
    error = unreadable(path, "TIFF", ReadFault::Damaged, "it declares no strips or tiles");
    return false;
  }
  // Each strip takes at least one byte of the file (libtiff cuts one large
  // uncompressed strip into a strip a row), so a file cannot hold more.
  if (count > fileBytes && !stripInside(tiff, 0, count, fileBytes, path, error)) return false;
  if (count > fileBytes) {
    error = unreadable(path, "TIFF", ReadFault::Damaged, "it declares " + std::to_string(count) + " strips or tiles");
    return false;
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  if (!allocateItems(ranges, static_cast<std::size_t>(count))) {
    error = outOfMemory(path, static_cast<std::size_t>(count) * sizeof ranges.front());
    return false;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!stripInside(tiff, i, count, fileBytes, path, error)) return false;
    const std::uint64_t offset = TIFFGetStrileOffset(tiff, i), bytes = TIFFGetStrileByteCount(tiff, i);
    ranges[i] = {offset, offset + bytes};
  }
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  std::uint64_t densest = densestCoding(compression);
  // Fax coding spends at least one bit on a row (a blank row of Group 4), and
  // libtiff's fax decoders take a strip whose data ends early as whole.
  const bool fax = compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTFAX3 ||
                   compression == COMPRESSION_CCITTFAX4 || compression == COMPRESSION_CCITTRLEW;
  if (fax)
    densest = 8 * std::max<std::uint64_t>(1, TIFFIsTiled(tiff) ? TIFFTileRowSize64(tiff) : TIFFScanlineSize64(tiff));
  held = distinctBytes(ranges);
  bounded = densest != 0;
  return densest == 0 || holdsEnoughData(path, "TIFF", decodedBytes(tiff, l, count), densest, held, error);
}

// A compression this libtiff does not decode (or a code no TIFF defines) is
// named as such before anything is read.
bool decodable(TIFF* tiff, const std::string& path, std::string& error) {
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  if (TIFFIsCODECConfigured(compression)) return true;
  const TIFFCodec* codec = TIFFFindCODEC(compression);
  error = unreadable(path, "TIFF", ReadFault::Unsupported,
                     codec ? std::string(codec->name) + " compression is not decoded here"
                           : "compression code " + std::to_string(compression) + " is none this reader knows");
  return false;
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
                    std::uint64_t fileBytes, std::uint64_t& held, bool& bounded, std::string& error) {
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
  return decodable(tiff, path, error) && tilesFit(tiff, l, path, error) &&
         checkStrips(tiff, l, fileBytes, path, held, bounded, error);
}

// How a reader ended when it did not finish: the caller's stop, or memory.
struct ReadState {
  std::uint64_t dataBytes = 0;  // what the strips or tiles hold, shared bytes once
  bool densityChecked = false;  // against the compression's densest coding
  bool stopped = false;
  bool ranOut = false;
  bool starved = false;      // too little data for the RGBA path's picture
  std::size_t needed = 0;    // the pixels' bytes, for the out-of-memory line
  int threads = 1;           // that may decode strips
  bool sixteenBits = false;  // the caller takes 16-bit samples
};

bool dataRanOut(const TiffComplaint& complaint) { return complaint.dataEnded[0] != '\0'; }

// The RGBA path holds the whole picture, and a tile is decoded whole, before a
// byte of it is known: for a compression without a densest coding of its own
// the data must be able to fill the buffer at this many bytes a byte (old-style
// JPEG at a bit a block and fax tiles at a bit a row come to half of it).
constexpr std::uint64_t kDensestWhole = 16384;
constexpr std::uint64_t kSmallBuffer = std::uint64_t{64} << 20;

bool couldFill(std::uint64_t bufferBytes, const ReadState& state) {
  return state.densityChecked || bufferBytes <= kSmallBuffer || bufferBytes / kDensestWhole <= state.dataBytes;
}

// A handle of a helper thread's own over the same input, at the same page,
// and for a tiled page the tile it decodes into.
struct HelperHandle {
  TiffStream stream;
  TiffComplaint complaint;
  Tiff tiff;
  std::vector<std::uint8_t> tile;
};
using HelperHandles = std::vector<std::unique_ptr<HelperHandle>>;

bool helperHeardNothing(const HelperHandle& h) { return h.complaint.message[0] == '\0' && !dataRanOut(h.complaint); }

bool decodeStrip(void* context, int helper, std::uint32_t strip, std::uint8_t* into, std::size_t bytes) {
  HelperHandle& h = *(*static_cast<HelperHandles*>(context))[static_cast<std::size_t>(helper)];
  const tmsize_t got = TIFFReadEncodedStrip(h.tiff.get(), strip, into, static_cast<tmsize_t>(bytes));
  return got == static_cast<tmsize_t>(bytes) && helperHeardNothing(h);
}

// Plain strips or tiles in a compression are decoded a strip or a row of tiles
// at a time, one helper a processor. A helper takes a strip's buffer before its
// data says what it holds, so only strips and tiles of real files' sizes go to
// helpers: a forged one of hundreds of megabytes is read as its data really decodes.
constexpr std::uint64_t kLargestHelperStrip = std::uint64_t{4} << 20;

bool compressedByCodec(TIFF* tiff) {
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  return compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE ||
         compression == COMPRESSION_DEFLATE || compression == COMPRESSION_ZSTD || compression == COMPRESSION_LZMA ||
         compression == COMPRESSION_PACKBITS;
}

// Up to `threads` handles of the page (fewer when one cannot be opened).
HelperHandles openHelpers(TIFF* tiff, int threads) {
  const auto* stream = static_cast<const TiffStream*>(TIFFClientdata(tiff));
  HelperHandles helpers;
  for (int i = 0; i < threads; ++i) {
    std::unique_ptr<HelperHandle> h(new HelperHandle);
    h->stream.file = stream->file;
    h->tiff = openForReading(h->stream, TIFFFileName(tiff), h->complaint);
    if (!h->tiff || !TIFFSetSubDirectory(h->tiff.get(), TIFFCurrentDirOffset(tiff))) break;
    h->complaint = TiffComplaint();  // what its directory said, the page's own reader has heard
    helpers.push_back(std::move(h));
  }
  return helpers;
}

StripPlan helperPlan(std::uint32_t units, std::uint32_t rowsPerUnit, const Layout& l, std::size_t stride,
                     const ReadState& state) {
  StripPlan plan;
  plan.strips = units;
  plan.rowsPerStrip = rowsPerUnit;
  plan.height = l.height;
  plan.stride = stride;
  plan.needed = state.needed;
  plan.dataBytes = state.dataBytes;
  return plan;
}

bool stripsWorthThreads(TIFF* tiff, const Layout& l, std::size_t stride, int threads) {
  std::uint32_t rows = 0;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rows);
  return threads > 1 && compressedByCodec(tiff) && (l.bits == 8 || l.keepsSixteen) && !TIFFIsTiled(tiff) &&
         TIFFNumberOfStrips(tiff) > 1 && rows < l.height &&
         static_cast<std::uint64_t>(TIFFScanlineSize64(tiff)) == stride &&
         static_cast<std::uint64_t>(TIFFStripSize64(tiff)) == std::uint64_t{rows} * stride &&
         std::uint64_t{rows} * stride <= kLargestHelperStrip;
}

// The page's strips on helper threads; NotDone leaves the page to the scanline reader.
StripRead readStripsOnHelpers(TIFF* tiff, const Layout& l, std::size_t stride, const RowProgress& progress,
                              ImageFile& image, const ReadState& state) {
  if (!stripsWorthThreads(tiff, l, stride, state.threads)) return StripRead::NotDone;
  HelperHandles helpers = openHelpers(tiff, state.threads);
  std::uint32_t rowsPerStrip = 0;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  const StripPlan plan = helperPlan(TIFFNumberOfStrips(tiff), rowsPerStrip, l, stride, state);
  const int count = static_cast<int>(helpers.size());
  return count < 2 ? StripRead::NotDone
                   : readStripsOnThreads(plan, count, decodeStrip, &helpers, progress, image.pixels);
}

// One tile's samples, clipped to the picture, narrowed to 8 bits unless kept at 16.
// `rows` holds the picture's rows from `firstRow` on.
void placeTile(const std::uint8_t* tile, const Layout& l, std::uint32_t x0, std::uint32_t y0, std::uint32_t tileW,
               std::uint32_t tileH, std::uint8_t* rows, std::uint32_t firstRow) {
  const std::size_t pixelBytes = l.samples * sampleBytes(l);
  const std::size_t stride = static_cast<std::size_t>(l.width) * pixelBytes;
  const std::uint32_t w = std::min(tileW, l.width - x0), h = std::min(tileH, l.height - y0);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* out = rows + rowOffset(stride, y0 - firstRow + y) + static_cast<std::size_t>(x0) * pixelBytes;
    const std::size_t first = static_cast<std::size_t>(y) * tileW * l.samples;
    if (l.keepsSixteen) {
      std::memcpy(out, tile + first * 2, w * pixelBytes);
      continue;
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(w) * l.samples; ++i)
      out[i] = l.bits == 8 ? tile[first + i]
                           : static_cast<std::uint8_t>(reinterpret_cast<const std::uint16_t*>(tile)[first + i] >> 8);
  }
}

// The page's rows of tiles on helper threads, each helper decoding a row's
// tiles into a tile of its own and placing them in the row's band.
struct TileRows {
  HelperHandles helpers;
  const Layout& layout;
  std::uint32_t tileW, tileH;
  tmsize_t tileBytes;
};

bool decodeTileRow(void* context, int helper, std::uint32_t row, std::uint8_t* into, std::size_t) {
  TileRows& t = *static_cast<TileRows*>(context);
  HelperHandle& h = *t.helpers[static_cast<std::size_t>(helper)];
  const std::uint32_t y = row * t.tileH;
  for (std::uint32_t x = 0; x < t.layout.width; x += t.tileW) {
    if (TIFFReadTile(h.tiff.get(), h.tile.data(), x, y, 0, 0) != t.tileBytes || !helperHeardNothing(h)) return false;
    placeTile(h.tile.data(), t.layout, x, y, t.tileW, t.tileH, into, y);
  }
  return true;
}

// A row of tiles is held whole before its data says what it holds: no more
// than this on a helper (a real file's row of 256 tiles' height is a few MB).
constexpr std::uint64_t kLargestHelperBand = std::uint64_t{32} << 20;

// NotDone leaves the page to the tile reader on this thread.
StripRead readTilesOnHelpers(TIFF* tiff, const Layout& l, std::uint32_t tileW, std::uint32_t tileH,
                             const RowProgress& progress, ImageFile& image, const ReadState& state) {
  const std::uint32_t tileRows = l.height / tileH + (l.height % tileH != 0);
  const auto tileBytes = static_cast<std::uint64_t>(TIFFTileSize64(tiff));
  const std::size_t stride = state.needed / l.height;
  if (state.threads < 2 || !compressedByCodec(tiff) || tileRows < 2 || tileBytes > kLargestHelperStrip ||
      std::uint64_t{tileH} * stride > kLargestHelperBand)
    return StripRead::NotDone;
  TileRows rows{openHelpers(tiff, state.threads), l, tileW, tileH, static_cast<tmsize_t>(tileBytes)};
  for (std::unique_ptr<HelperHandle>& h : rows.helpers) {
    if (!allocateItems(h->tile, static_cast<std::size_t>(tileBytes))) return StripRead::NotDone;
  }
  const int count = static_cast<int>(rows.helpers.size());
  const StripPlan plan = helperPlan(tileRows, tileH, l, stride, state);
  return count < 2 ? StripRead::NotDone
                   : readStripsOnThreads(plan, count, decodeTileRow, &rows, progress, image.pixels);
}

bool readPlainTiles(TIFF* tiff, const Layout& l, const RowProgress& progress, const TiffComplaint& complaint,
                    ImageFile& image, ReadState& state) {
  std::uint32_t tileW = 0, tileH = 0;
  TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileW);
  TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileH);
  std::size_t needed = 0;
  if (!hostkit::checkedImageBytes(tileW, tileH, std::uint64_t{l.samples} * (l.bits / 8), &needed) || needed == 0 ||
      static_cast<std::uint64_t>(TIFFTileSize64(tiff)) < needed)
    return false;
  if (!couldFill(static_cast<std::uint64_t>(TIFFTileSize64(tiff)), state)) return !(state.starved = true);
  if (!pixelBufferBytes(l.width, l.height, static_cast<int>(l.samples * sampleBytes(l)), state.needed))
    return !(state.ranOut = true);
  const StripRead onHelpers = readTilesOnHelpers(tiff, l, tileW, tileH, progress, image, state);
  if (onHelpers == StripRead::Done) return true;
  if (onHelpers == StripRead::Stopped) return !(state.stopped = true);
  // The helpers had their own tiles: this thread's is taken only when it reads the page itself.
  std::vector<std::uint8_t> tile;
  if (!allocateItems(tile, static_cast<std::size_t>(TIFFTileSize64(tiff)))) return !(state.ranOut = true);
  const std::size_t stride = state.needed / l.height;
  for (std::uint32_t y = 0; y < l.height; y += tileH) {
    const std::uint32_t rows = std::min(tileH, l.height - y) + y;
    if (!growPixels(image.pixels, rowOffset(stride, rows), state.needed, state.dataBytes))
      return !(state.ranOut = true);
    for (std::uint32_t x = 0; x < l.width; x += tileW) {
      if (TIFFReadTile(tiff, tile.data(), x, y, 0, 0) < 0 || dataRanOut(complaint)) return false;
      placeTile(tile.data(), l, x, y, tileW, tileH, image.pixels.data(), 0);
    }
    if (!rowsMayGoOn(progress, rows, l.height, l.height)) return !(state.stopped = true);
  }
  return true;
}

// The layouts read row by row as they decode, each into 8-bit samples: plain
// grey or RGB as stored; grey of 1, 2 or 4 bits (bilevel, fax) or with white
// at zero as 8-bit grey; palettes of up to 8 bits as RGB; CMYK and L*a*b* of 8
// or 16 bits into sRGB; plain samples stored a plane at a time, plane after plane,
// and inks or L*a*b* so stored (gathered whole, then converted).
enum class RowKind { None, Plain, Grey, Cmyk, Lab, Palette, Planes, DevicePlanes };

// Inks or L*a*b*, however their samples are arranged; None for anything else.
RowKind deviceKindOf(const Layout& l) {
  if (l.sampleFormat != SAMPLEFORMAT_UINT || (l.bits != 8 && l.bits != 16)) return RowKind::None;
  // Little CMS passes over at most 7 extra samples a pixel; more never occur but in forged files.
  if (l.photometric == PHOTOMETRIC_SEPARATED && l.inkSet == INKSET_CMYK && l.samples - l.extraCount == 4 &&
      l.extraCount <= 7)
    return RowKind::Cmyk;
  const bool lab = l.photometric == PHOTOMETRIC_CIELAB || l.photometric == PHOTOMETRIC_ICCLAB;
  return lab && l.samples - l.extraCount == 3 ? RowKind::Lab : RowKind::None;
}

RowKind rowKindOf(const Layout& l) {
  if (isPlain(l)) return RowKind::Plain;
  if (hasPlainSamples(l) && l.planar == PLANARCONFIG_SEPARATE) return RowKind::Planes;
  if (deviceKindOf(l) != RowKind::None && l.planar == PLANARCONFIG_SEPARATE) return RowKind::DevicePlanes;
  if (l.planar != PLANARCONFIG_CONTIG || l.sampleFormat != SAMPLEFORMAT_UINT) return RowKind::None;
  if (l.photometric == PHOTOMETRIC_PALETTE && l.samples == 1 && l.bits <= 8 && (l.bits & (l.bits - 1)) == 0)
    return RowKind::Palette;
  const bool grey = l.photometric == PHOTOMETRIC_MINISBLACK || l.photometric == PHOTOMETRIC_MINISWHITE;
  if (grey && l.samples == 1 && (l.bits == 1 || l.bits == 2 || l.bits == 4 || l.bits == 8 || l.bits == 16))
    return RowKind::Grey;
  return deviceKindOf(l);
}

// Inks and L*a*b* keep their first extra sample when it is an alpha.
bool keepsAlpha(const Layout& l) {
  return l.extraCount > 0 && (l.firstExtra == EXTRASAMPLE_ASSOCALPHA || l.firstExtra == EXTRASAMPLE_UNASSALPHA);
}

int channelsOf(RowKind kind, const Layout& l) {
  if (kind == RowKind::Plain || kind == RowKind::Planes) return l.samples;
  if (kind == RowKind::Cmyk || kind == RowKind::Lab || kind == RowKind::DevicePlanes) return keepsAlpha(l) ? 4 : 3;
  return kind == RowKind::Grey ? 1 : 3;
}

// A palette's colours at 8 bits. Its entries are 16-bit, but some writers put
// 8-bit values in them; when none is above 255 they are taken as such, as
// libtiff's RGBA reader does.
struct Palette {
  std::uint8_t rgb[256][3] = {};
};

bool readPalette(TIFF* tiff, const Layout& l, Palette& palette) {
  std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  if (!TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue) return false;
  const std::size_t entries = std::size_t{1} << l.bits;
  bool wide = false;
  for (std::size_t i = 0; i < entries; ++i) wide = wide || red[i] > 255 || green[i] > 255 || blue[i] > 255;
  const int shift = wide ? 8 : 0;
  for (std::size_t i = 0; i < entries; ++i) {
    palette.rgb[i][0] = static_cast<std::uint8_t>(red[i] >> shift);
    palette.rgb[i][1] = static_cast<std::uint8_t>(green[i] >> shift);
    palette.rgb[i][2] = static_cast<std::uint8_t>(blue[i] >> shift);
  }
  return true;
}

// Sample `i` of a row of `bits`-bit samples as stored (1, 2 or 4 bits packed from the high bit).
std::uint32_t storedSample(const std::uint8_t* row, std::size_t i, int bits) {
  if (bits == 8) return row[i];
  const std::size_t bit = i * static_cast<std::size_t>(bits);
  return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

// The same at 8 bits: 16-bit samples are in native order (libtiff swabs), fewer bits are spread to 0..255.
std::uint32_t sampleAt(const std::uint8_t* row, std::size_t i, int bits) {
  if (bits == 16) return reinterpret_cast<const std::uint16_t*>(row)[i] >> 8;
  return bits == 8 ? row[i] : storedSample(row, i, bits) * 255 / ((1u << bits) - 1);
}

// How ink and L*a*b* rows become sRGB: through Little CMS, or (CMYK when no
// profile can be had) by libtiff's formula.
struct RowColour {
  DeviceConversion device;
  bool throughProfile = false;
  std::vector<double> lab;  // one row's L*a*b*, as the conversion takes it
};

// The page's own profile, or none.
void ownProfile(TIFF* tiff, const std::uint8_t*& profile, std::uint32_t& size) {
  void* data = nullptr;
  size = 0;
  profile = TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &size, &data) && data ? static_cast<std::uint8_t*>(data) : nullptr;
  if (!profile) size = 0;
}

// The conversion for a page of inks or L*a*b*; what it could not use is named in `image`'s notices.
bool prepareRowColour(TIFF* tiff, RowKind kind, const Layout& l, RowColour& colour, ImageFile& image) {
  DeviceLayout layout;
  layout.space = kind == RowKind::Lab ? DeviceSpace::Lab : DeviceSpace::Cmyk;
  layout.bytesPerSample = l.bits / 8;
  layout.extraSamples = l.extraCount;
  layout.alphaSlot = keepsAlpha(l);
  layout.pixels = std::uint64_t{l.width} * l.height;
  float* white = nullptr;
  if (kind == RowKind::Lab && TIFFGetField(tiff, TIFFTAG_WHITEPOINT, &white) && white) {
    // A white is a colour: x and y above 0 and together below 1 (else the conversion divides by zero).
    if (std::isfinite(white[0]) && std::isfinite(white[1]) && white[0] > 0 && white[1] > 0 && white[0] + white[1] < 1) {
      layout.white[0] = white[0];
      layout.white[1] = white[1];
    } else {
      image.leftOut.push_back("its white point is no colour: L*a*b* is taken as relative to D50");
    }
  }
  if (kind == RowKind::Lab) {
    layout.extraSamples = 0;
    if (!allocateItems(colour.lab, std::size_t{l.width} * 3)) return false;
  }
  const std::uint8_t* profile = nullptr;
  std::uint32_t size = 0;
  if (kind == RowKind::Cmyk) ownProfile(tiff, profile, size);
  std::string notice;
  colour.throughProfile = openDeviceConversion(layout, profile, size, colour.device, notice);
  if (!colour.throughProfile && kind == RowKind::Lab) return false;  // only memory fails it
  if (!colour.throughProfile) notice += ": its inks are converted to RGB by formula";
  if (!notice.empty()) image.leftOut.push_back(notice);
  return true;
}

// One L*a*b* sample as a number: TIFF's CIELab has signed a* and b*, ICC's an offset of 128.
double labValue(const Layout& l, const std::uint8_t* row, std::size_t i, int channel) {
  const bool wide = l.bits == 16;
  const double stored = wide ? reinterpret_cast<const std::uint16_t*>(row)[i] : row[i];
  const double full = wide ? 65535.0 : 255.0;
  if (channel == 0) return stored * 100 / full;
  if (l.photometric == PHOTOMETRIC_ICCLAB) return wide ? stored / 256 - 128 : stored - 128;
  const double signedValue = stored > full / 2 ? stored - full - 1 : stored;
  return wide ? signedValue / 256 : signedValue;
}

// `count` pixels of inks or L*a*b* (a row, or a tile's row) into RGB, and the alpha.
void convertDevice(RowKind kind, const Layout& l, RowColour& colour, const std::uint8_t* in, std::uint8_t* out,
                   std::size_t count) {
  const int channels = channelsOf(kind, l);
  const std::size_t colourSamples = kind == RowKind::Lab ? 3 : 4;
  if (kind == RowKind::Lab) {
    for (std::size_t x = 0; x < count; ++x)
      for (int c = 0; c < 3; ++c) colour.lab[x * 3 + c] = labValue(l, in, x * l.samples + c, c);
    convertLabRow(colour.device, colour.lab.data(), out, count);
  } else if (colour.throughProfile) {
    convertDeviceRow(colour.device, in, out, count);
  } else {
    // libtiff's own CMYK to RGB, as its RGBA reader does: each ink darkens its channel, black all three.
    for (std::size_t x = 0; x < count; ++x) {
      const std::size_t at = x * l.samples;
      const std::uint32_t k = 255 - sampleAt(in, at + 3, l.bits);
      for (int c = 0; c < 3; ++c)
        out[x * channels + c] = static_cast<std::uint8_t>(k * (255 - sampleAt(in, at + c, l.bits)) / 255);
    }
  }
  if (channels == 4)
    for (std::size_t x = 0; x < count; ++x)
      out[x * 4 + 3] = static_cast<std::uint8_t>(sampleAt(in, x * l.samples + colourSamples, l.bits));
}

void convertRow(RowKind kind, const Layout& l, const Palette& palette, RowColour& colour, const std::uint8_t* in,
                std::uint8_t* out) {
  const std::size_t samples = static_cast<std::size_t>(l.width) * l.samples;
  if (kind == RowKind::Palette) {
    for (std::size_t x = 0; x < samples; ++x) std::copy_n(palette.rgb[storedSample(in, x, l.bits)], 3, out + x * 3);
  } else if (kind == RowKind::Plain && (l.bits == 8 || l.keepsSixteen)) {
    std::copy_n(in, samples * sampleBytes(l), out);
  } else if (kind == RowKind::Grey && l.keepsSixteen) {
    const std::uint16_t flip = l.photometric == PHOTOMETRIC_MINISWHITE ? 65535 : 0;
    const auto* from = reinterpret_cast<const std::uint16_t*>(in);
    auto* to = reinterpret_cast<std::uint16_t*>(out);
    for (std::size_t i = 0; i < samples; ++i) to[i] = static_cast<std::uint16_t>(from[i] ^ flip);
  } else if (kind == RowKind::Plain) {
    for (std::size_t i = 0; i < samples; ++i) out[i] = static_cast<std::uint8_t>(sampleAt(in, i, l.bits));
  } else if (kind == RowKind::Grey) {
    const std::uint32_t flip = l.photometric == PHOTOMETRIC_MINISWHITE ? 255 : 0;
    for (std::size_t i = 0; i < samples; ++i) out[i] = static_cast<std::uint8_t>(sampleAt(in, i, l.bits) ^ flip);
  } else {
    convertDevice(kind, l, colour, in, out, l.width);
  }
}

// One plane's row into its place among the picture's interleaved samples.
void placePlaneRow(const Layout& l, std::uint16_t plane, const std::uint8_t* in, std::uint8_t* out) {
  if (l.keepsSixteen) {
    const auto* from = reinterpret_cast<const std::uint16_t*>(in);
    auto* to = reinterpret_cast<std::uint16_t*>(out);
    for (std::size_t x = 0; x < l.width; ++x) to[x * l.samples + plane] = from[x];
    return;
  }
  for (std::size_t x = 0; x < l.width; ++x)
    out[x * l.samples + plane] = static_cast<std::uint8_t>(sampleAt(in, x, l.bits));
}

// Rows in order through libtiff's scanline reader, which decodes a strip as
// far as it is asked: memory grows with the rows that really come out (with
// the first plane, for planes stored one after the other).
bool readRows(TIFF* tiff, const Layout& l, RowKind kind, const RowProgress& progress, const TiffComplaint& complaint,
              ImageFile& image, ReadState& state) {
  image.channels = channelsOf(kind, l);
  image.sourceBitDepth = l.bits;
  if (!pixelBufferBytes(l.width, l.height, static_cast<int>(image.channels * sampleBytes(l)), state.needed))
    return !(state.ranOut = true);
  const std::size_t stride = state.needed / l.height;
  const std::uint16_t planes = kind == RowKind::Planes ? l.samples : 1;
  const std::uint64_t lineBytes = (std::uint64_t{l.width} * (l.samples / planes) * l.bits + 7) / 8;
  std::vector<std::uint8_t> line;
  Palette palette;
  RowColour colour;
  if (static_cast<std::uint64_t>(TIFFScanlineSize64(tiff)) < lineBytes) return false;
  if (kind == RowKind::Palette && !readPalette(tiff, l, palette)) return false;
  if ((kind == RowKind::Cmyk || kind == RowKind::Lab) && !prepareRowColour(tiff, kind, l, colour, image))
    return !(state.ranOut = true);
  if (!allocateItems(line, static_cast<std::size_t>(TIFFScanlineSize64(tiff)))) return !(state.ranOut = true);
  if (kind == RowKind::Plain) {
    const StripRead onHelpers = readStripsOnHelpers(tiff, l, stride, progress, image, state);
    if (onHelpers == StripRead::Done) return true;
    if (onHelpers == StripRead::Stopped) return !(state.stopped = true);
  }
  const std::uint64_t total = std::uint64_t{l.height} * planes;
  for (std::uint16_t plane = 0; plane < planes; ++plane) {
    for (std::uint32_t y = 0; y < l.height; ++y) {
      if (plane == 0 && y % kRowBand == 0 &&
          !growPixels(image.pixels, rowOffset(stride, std::min(l.height - y, kRowBand) + y), state.needed,
                      state.dataBytes))
        return !(state.ranOut = true);
      if (TIFFReadScanline(tiff, line.data(), y, plane) < 0 || dataRanOut(complaint)) return false;
      const std::uint64_t done = std::uint64_t{l.height} * plane + y + 1;
      if (done % kRowBand == 0 && !rowsMayGoOn(progress, done, total, l.height)) return !(state.stopped = true);
      std::uint8_t* out = image.pixels.data() + rowOffset(stride, y);
      if (kind == RowKind::Planes)
        placePlaneRow(l, plane, line.data(), out);
      else
        convertRow(kind, l, palette, colour, line.data(), out);
    }
  }
  return true;
}

// Inks or L*a*b* stored a plane at a time: a pixel's samples are all known only
// once the last plane is read, so the samples are gathered whole (as libtiff's
// RGBA path would hold them) and then converted row by row.
bool readDevicePlanes(TIFF* tiff, const Layout& l, const RowProgress& progress, const TiffComplaint& complaint,
                      ImageFile& image, ReadState& state) {
  const RowKind kind = deviceKindOf(l);
  const std::size_t sampleBytes = l.bits / 8;
  image.channels = channelsOf(kind, l);
  image.sourceBitDepth = l.bits;
  std::size_t rowBytes = 0, gathered = 0;
  if (!hostkit::checkedImageBytes(l.width, 1, std::uint64_t{l.samples} * sampleBytes, &rowBytes) ||
      !hostkit::checkedProduct(rowBytes, static_cast<std::size_t>(l.height), &gathered) ||
      static_cast<std::uint64_t>(TIFFScanlineSize64(tiff)) < std::uint64_t{l.width} * sampleBytes)
    return !(state.ranOut = true);
  state.needed = gathered;
  if (!couldFill(gathered, state)) return !(state.starved = true);
  std::vector<std::uint8_t> samples, line;
  RowColour colour;
  std::size_t bytes = 0;
  if (!allocateItems(samples, gathered) || !allocateItems(line, static_cast<std::size_t>(TIFFScanlineSize64(tiff))) ||
      !pixelBufferBytes(l.width, l.height, image.channels, bytes) || !allocateItems(image.pixels, bytes) ||
      !prepareRowColour(tiff, kind, l, colour, image))
    return !(state.ranOut = true);
  const std::uint64_t total = std::uint64_t{l.height} * l.samples;
  for (std::uint16_t plane = 0; plane < l.samples; ++plane) {
    for (std::uint32_t y = 0; y < l.height; ++y) {
      if (TIFFReadScanline(tiff, line.data(), y, plane) < 0 || dataRanOut(complaint)) return false;
      std::uint8_t* row = samples.data() + rowOffset(rowBytes, y);
      for (std::size_t x = 0; x < l.width; ++x)
        std::copy_n(line.data() + x * sampleBytes, sampleBytes, row + (x * l.samples + plane) * sampleBytes);
      const std::uint64_t done = std::uint64_t{l.height} * plane + y + 1;
      if (done % kRowBand == 0 && !rowsMayGoOn(progress, done, total, l.height)) return !(state.stopped = true);
    }
  }
  const std::size_t stride = bytes / l.height;
  for (std::uint32_t y = 0; y < l.height; ++y)
    convertDevice(kind, l, colour, samples.data() + rowOffset(rowBytes, y), image.pixels.data() + rowOffset(stride, y),
                  l.width);
  return true;
}

// Tiles of inks or L*a*b*: each row of a tile converted into its place, as rows are.
bool readDeviceTiles(TIFF* tiff, const Layout& l, RowKind kind, const RowProgress& progress,
                     const TiffComplaint& complaint, ImageFile& image, ReadState& state) {
  std::uint32_t tileW = 0, tileH = 0;
  TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileW);
  TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileH);
  image.channels = channelsOf(kind, l);
  image.sourceBitDepth = l.bits;
  const std::uint64_t tileBytes = static_cast<std::uint64_t>(TIFFTileSize64(tiff));
  std::size_t needed = 0;
  if (!hostkit::checkedImageBytes(tileW, tileH, std::uint64_t{l.samples} * (l.bits / 8), &needed) || needed == 0 ||
      tileBytes < needed)
    return false;
  if (!couldFill(tileBytes, state)) return !(state.starved = true);
  std::vector<std::uint8_t> tile;
  RowColour colour;
  if (!pixelBufferBytes(l.width, l.height, image.channels, state.needed) ||
      !allocateItems(tile, static_cast<std::size_t>(tileBytes)) || !prepareRowColour(tiff, kind, l, colour, image))
    return !(state.ranOut = true);
  const std::size_t stride = state.needed / l.height, tileRow = needed / tileH;
  for (std::uint32_t y = 0; y < l.height; y += tileH) {
    const std::uint32_t rows = std::min(tileH, l.height - y);
    if (!growPixels(image.pixels, rowOffset(stride, y + rows), state.needed, state.dataBytes))
      return !(state.ranOut = true);
    for (std::uint32_t x = 0; x < l.width; x += tileW) {
      if (TIFFReadTile(tiff, tile.data(), x, y, 0, 0) < 0 || dataRanOut(complaint)) return false;
      for (std::uint32_t r = 0; r < rows; ++r)
        convertDevice(kind, l, colour, tile.data() + r * tileRow,
                      image.pixels.data() + rowOffset(stride, y + r) + std::size_t{x} * image.channels,
                      std::min(tileW, l.width - x));
    }
    if (!rowsMayGoOn(progress, y + rows, l.height, l.height)) return !(state.stopped = true);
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
bool readThroughRgba(TIFF* tiff, const Layout& l, ImageFile& image, ReadState& state) {
  std::vector<std::uint32_t> raster;
  std::size_t pixels = 0;
  image.channels = l.extraCount > 0 ? 4 : 3;
  image.sourceBitDepth = l.bits;
  state.needed = static_cast<std::size_t>(std::uint64_t{l.width} * l.height * 4);
  if (!couldFill(state.needed, state)) return !(state.starved = true);
  if (!hostkit::checkedProduct(l.width, l.height, &pixels) || !allocateItems(raster, pixels))
    return !(state.ranOut = true);
  // Stop at the first error: a strip that cannot be read is damage, not a black band. The rows
  // come as stored, as the row reader gives them: the Orientation tag travels with the
  // metadata and is honoured once, by whoever shows the picture.
  if (!TIFFReadRGBAImageOriented(tiff, l.width, l.height, raster.data(), l.orientation, 1)) return false;
  std::size_t bytes = 0;
  if (!hostkit::checkedProduct(pixels, image.channels, &bytes) || !allocateItems(image.pixels, bytes))
    return !(state.ranOut = true);
  for (std::size_t i = 0; i < raster.size(); ++i) {
    std::uint8_t* p = image.pixels.data() + i * image.channels;
    p[0] = TIFFGetR(raster[i]);
    p[1] = TIFFGetG(raster[i]);
    p[2] = TIFFGetB(raster[i]);
    if (image.channels == 4) p[3] = TIFFGetA(raster[i]);
  }
  return true;
}

// libtiff's JPEG codec turns YCbCr into RGB itself, so such a page is read as plain RGB rows.
void decodeJpegAsRgb(TIFF* tiff, Layout& l) {
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  if (compression == COMPRESSION_JPEG && l.photometric == PHOTOMETRIC_YCBCR && l.planar == PLANARCONFIG_CONTIG &&
      TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB))
    l.photometric = PHOTOMETRIC_RGB;
}

// libtiff's SGILog codec gives 8-bit grey (LogL) or RGB (LogLuv) when asked,
// and says so in the page's bits and sample format.
void decodeLogAsBytes(TIFF* tiff, Layout& l) {
  const bool log = l.photometric == PHOTOMETRIC_LOGL || l.photometric == PHOTOMETRIC_LOGLUV;
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  const bool coded = compression == COMPRESSION_SGILOG || compression == COMPRESSION_SGILOG24;
  if (!log || !coded || l.planar != PLANARCONFIG_CONTIG ||
      !TIFFSetField(tiff, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_8BIT))
    return;
  const std::uint16_t photometric = l.photometric == PHOTOMETRIC_LOGL ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
  l = readLayout(tiff);
  l.photometric = photometric;
}

// The row reader takes strips of every kind it knows and tiles of plain
// samples, inks and L*a*b*; libtiff's RGBA path the rest.
bool isFloat(const Layout& l) {
  return readsFloatSamples(l.sampleFormat, l.bits, l.photometric, l.samples, l.extraCount, l.planar);
}

bool readsByRows(TIFF* tiff, const Layout& l) {
  if (isFloat(l)) return true;
  const RowKind kind = rowKindOf(l);
  const bool tiles = kind == RowKind::Plain || kind == RowKind::Cmyk || kind == RowKind::Lab;
  return TIFFIsTiled(tiff) ? tiles : kind != RowKind::None;
}

bool readFloat(TIFF* tiff, const Layout& l, const RowProgress& progress, const TiffComplaint& complaint,
               ImageFile& image, ReadState& state) {
  FloatRead read;
  const FloatLayout layout{l.width, l.height, l.samples, l.bits, l.extraCount};
  const bool ok =
      readFloatPage(tiff, layout, state.sixteenBits, progress, complaint.dataEnded, state.dataBytes, image, read);
  state.stopped = read.stopped;
  state.ranOut = read.ranOut;
  state.needed = read.needed;
  return ok;
}

bool readPixels(TIFF* tiff, const Layout& l, const RowProgress& progress, const TiffComplaint& complaint,
                ImageFile& image, ReadState& state) {
  if (isFloat(l)) return readFloat(tiff, l, progress, complaint, image, state);
  if (!readsByRows(tiff, l)) {
    const bool ok = readThroughRgba(tiff, l, image, state) && !dataRanOut(complaint);
    if (ok && isGrey(l)) narrowToGrey(image);
    return ok;
  }
  const RowKind kind = rowKindOf(l);
  if (kind == RowKind::DevicePlanes) return readDevicePlanes(tiff, l, progress, complaint, image, state);
  if (TIFFIsTiled(tiff) && kind != RowKind::Plain)
    return readDeviceTiles(tiff, l, kind, progress, complaint, image, state);
  if (TIFFIsTiled(tiff)) {
    image.channels = l.samples;
    image.sourceBitDepth = l.bits;
    return readPlainTiles(tiff, l, progress, complaint, image, state);
  }
  return readRows(tiff, l, rowKindOf(l), progress, complaint, image, state);
}

template <typename Sample, std::uint64_t kTop>
void divideByAlpha(Sample* pixels, int channels, std::size_t count) {
  const int colour = channels - 1;
  for (std::size_t i = 0; i < count; ++i) {
    Sample* p = pixels + i * static_cast<std::size_t>(channels);
    const std::uint64_t a = p[colour];
    for (int c = 0; c < colour && a > 0; ++c) p[c] = static_cast<Sample>(std::min(kTop, (p[c] * kTop + a / 2) / a));
  }
}

// Colour stored premultiplied by its alpha is taken apart from it, rounded, so
// that the enhancement sees the colour itself and a writer that multiplies it
// again gets the stored samples back. libtiff's RGBA path premultiplies every
// alpha, whatever the file said.
void takeAlphaApart(const Layout& l, bool throughRgba, ImageFile& image) {
  const bool alpha = image.channels == 2 || image.channels == 4;
  image.alphaAssociated = alpha && l.firstExtra == EXTRASAMPLE_ASSOCALPHA;
  if (!alpha || (!image.alphaAssociated && !throughRgba)) return;
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
  if (image.bitDepth == 16)
    divideByAlpha<std::uint16_t, 65535>(reinterpret_cast<std::uint16_t*>(image.pixels.data()), image.channels, count);
  else
    divideByAlpha<std::uint8_t, 255>(image.pixels.data(), image.channels, count);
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

// Thumbnails and previews in the pages' chain, and the images hung off the
// first page (SubIFDs), are named as they are left out.
void noteReducedCopies(TIFF* tiff, std::uint32_t inChain, ImageFile& image) {
  const std::string before = "show the picture before enhancement";
  if (inChain == 1)
    image.leftOut.push_back("its reduced-resolution copy (a thumbnail) is left out: it would " + before);
  if (inChain > 1)
    image.leftOut.push_back(std::to_string(inChain) +
                            " reduced-resolution copies (thumbnails) are left out: they would " + before);
  std::uint16_t subIfds = 0;
  void* offsets = nullptr;
  if (TIFFGetField(tiff, TIFFTAG_SUBIFD, &subIfds, &offsets) && subIfds > 0)
    image.leftOut.push_back(
        "the first page's " + std::to_string(subIfds) +
        (subIfds == 1 ? " SubIFD image (a preview, say) is" : " SubIFD images (previews, say) are") +
        " left out: only the pages are read");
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
  } else if (given && x > 0 && y > 0 && x < 1e6f && y < 1e6f) {
    // Only the pixels' shape: whole numbers as they are, fractions in thousandths.
    const bool whole = x == std::floor(x) && y == std::floor(y);
    image.pngColour.aspect[0] = static_cast<std::uint32_t>(std::lround(whole ? x : x * 1000));
    image.pngColour.aspect[1] = static_cast<std::uint32_t>(std::lround(whole ? y : y * 1000));
    if (image.pngColour.aspect[0] == 0 || image.pngColour.aspect[1] == 0) image.pngColour.aspect[0] = 0;
  }
}

}  // namespace

// Whether the header points at a first directory beyond the file's end: a file
// cut short. Classic TIFF (42) has a 4-byte offset at 4, BigTIFF (43) an 8-byte one at 8.
bool directoryPastEnd(const InputFile& file) {
  const std::uint64_t fileBytes = file.size;
  unsigned char head[16] = {};
  const long long read = readInputAt(file, 0, head, sizeof head);
  const std::size_t got = read < 0 ? 0 : static_cast<std::size_t>(read);
  const int version = head[2] + head[3];
  const std::size_t at = version == 43 ? 8 : 4, width = version == 43 ? 8 : 4;
  if ((version != 42 && version != 43) || got < at + width) return false;
  const bool little = head[0] == 'I';
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < width; ++i)
    offset |= std::uint64_t{head[little ? at + i : at + width - 1 - i]} << (8 * i);
  return offset >= fileBytes || fileBytes - offset < 2;
}

// Why libtiff cannot take the layout, or empty when it can.
std::string unsupportedLayout(TIFF* tiff, const Layout& l) {
  if (readsByRows(tiff, l)) return std::string();
  char why[1024] = "";
  return TIFFRGBAImageOK(tiff, why) ? std::string() : std::string(why);
}

std::string readFailure(const std::string& path, const ReadState& state, const TiffComplaint& complaint) {
  if (state.stopped) return stoppedWhile("reading", path);
  if (state.ranOut) return outOfMemory(path, state.needed);
  if (state.starved || std::strstr(complaint.message, "limit defined in open options"))
    return unreadable(
        path, "TIFF", ReadFault::Truncated,
        "its strips hold " + std::to_string(state.dataBytes) + " bytes, far too few for its declared size");
  // Decoders that meet the end of their data say so with a warning only.
  if (dataRanOut(complaint)) return unreadable(path, "TIFF", ReadFault::Truncated, complaint.dataEnded);
  if (complaint.message[0] == '\0') return unreadable(path, "TIFF", ReadFault::Damaged, complaint.warning);
  // The RGBA path takes some layouts only to find that it has no converter for them.
  const bool unhandled = std::strstr(complaint.message, "an not handle") != nullptr;
  return unreadable(path, "TIFF", unhandled ? ReadFault::Unsupported : ReadFault::Damaged, complaint.message);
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
  std::uint32_t reducedCopies = 0;   // directories of the main chain that are thumbnails or previews
};

void TiffSourceDeleter::operator()(TiffSource* source) const { delete source; }

namespace {

// One walk of the main chain: every page's directory, so that reading a page
// goes straight to it. libtiff refuses a chain that loops, so this ends.
void findPages(TiffSource& source) {
  TIFF* tiff = source.tiff.get();
  do {
    if (!isPage(tiff)) {
      ++source.reducedCopies;
      continue;
    }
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
  if (complaint.unreadTag[0] != '\0') {
    error = unreadable(path, "TIFF", ReadFault::Truncated,
                       std::string("its ") + complaint.unreadTag + " lies past the end of the file");
    return false;
  }
  Layout l = readLayout(tiff);
  image.width = l.width;
  image.height = l.height;
  ReadState state;
  state.threads = options.threads;
  state.sixteenBits = options.sixteenBits;
  if (!acceptTiffPage(tiff, l, path, options, fileBytes, state.dataBytes, state.densityChecked, error)) return false;
  decodeJpegAsRgb(tiff, l);
  decodeLogAsBytes(tiff, l);
  const RowKind kind = rowKindOf(l);
  // Grey, RGB and their alpha as stored, by the row and tile readers (libtiff's RGBA path has 8 bits only).
  l.keepsSixteen = options.sixteenBits && l.bits == 16 && readsByRows(tiff, l) &&
                   (kind == RowKind::Plain || kind == RowKind::Planes || kind == RowKind::Grey);
  image.bitDepth = l.keepsSixteen ? 16 : 8;
  const std::string unsupported = unsupportedLayout(tiff, l);
  if (!unsupported.empty()) {
    error = unreadable(path, "TIFF", ReadFault::Unsupported, unsupported);
    return false;
  }
  image.pageTags = pageDescription(tiff);
  if (!readPixels(tiff, l, options.progress, complaint, image, state)) {
    error = readFailure(path, state, complaint);
    return false;
  }
  takeAlphaApart(l, !readsByRows(tiff, l), image);
  readExtras(tiff, image);
  if (options.page == 0) noteReducedCopies(tiff, source.reducedCopies, image);
  // Inks and L*a*b* come out as sRGB (or, without a CMYK profile, near it):
  // the page's own profile no longer says what the pixels are.
  const bool converted = l.photometric == PHOTOMETRIC_SEPARATED || l.photometric == PHOTOMETRIC_CIELAB ||
                         l.photometric == PHOTOMETRIC_ICCLAB || l.photometric == PHOTOMETRIC_ITULAB;
  if (converted) image.iccProfile = srgbProfile();
  return true;
}
