// A TIFF page's layout and the checks made before any pixel memory is taken:
// its size, its compression, its tiles, and whether its strips could hold the
// picture (see tiff_reading.h).
#include "imagefiles/tiff_reading.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <tiffio.h>

#include "hostkit/checked_size.h"
#include "imagefiles/file_support.h"

namespace tiff_reading {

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
    // A ZSTD block decodes to at most 128 KiB and takes 4 bytes at least (its
    // header and the byte of a run), before the frame's own header.
    case COMPRESSION_ZSTD: return 32768;
    // LZMA's longest match (273 bytes) costs some 14 decisions of at least
    // 0.02 bits each at their likeliest: about 7000 times; twice that for room.
    case COMPRESSION_LZMA: return 16384;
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

}  // namespace tiff_reading
