// Floating-point TIFF pages (see tiff_float.h).
#include "imagefiles/tiff_float.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hostkit/checked_size.h"
#include "imagefiles/file_support.h"

namespace {

// Reads a TIFF page of floating-point, signed or 32-bit samples and maps it to 8- or 16-bit
// pixels. The page check tells the caller which layouts belong here; reading then decodes strips
// or tiles into one buffer of interleaved values, still in their stored width. Once the whole page
// is in, a pass finds the colours' range, and a second rewrites the buffer as samples, which
// becomes the image's pixels. FloatRead carries the page's byte count to both readers and brings
// back whether memory ran out or the caller stopped, so a plain false with neither flag set means
// the data failed.
std::size_t valueBytes(const FloatLayout& l) { return l.bits / 8; }

// IEEE half precision: sign, 5 bits of exponent (bias 15), 10 of fraction.
double halfValue(std::uint16_t bits) {
  const int exponent = (bits >> 10) & 0x1F;
  const double fraction = bits & 0x3FF;
  // Exponent 0 holds zero and the subnormals, which lack the implicit leading 1; other finite
  // values add it as 1024. So 0x3C00 has exponent 15 and fraction 0, giving 1024 * 2^-10 = 1.
  const double magnitude = exponent == 0    ? std::ldexp(fraction, -24)
                           : exponent == 31 ? (fraction == 0 ? INFINITY : NAN)
                                            : std::ldexp(1024 + fraction, exponent - 25);
  return bits & 0x8000 ? -magnitude : magnitude;
}

// Value `i` of samples of `bytes` each, in the page's sample format (native order: libtiff swabs).
double valueAt(const std::uint8_t* values, std::size_t i, std::size_t bytes, std::uint16_t format) {
  // Values are copied out with memcpy because a position in a byte buffer need not be aligned for
  // the wider type. The last branch of each format takes whatever size is left as 4 bytes, which
  // relies on readsMappedSamples having admitted only the sizes handled here.
  const std::uint8_t* at = values + i * bytes;
  if (format == SAMPLEFORMAT_IEEEFP) {
    if (bytes == 2) {
      std::uint16_t v = 0;
      std::memcpy(&v, at, 2);
      return halfValue(v);
    }
    if (bytes == 8) {
      double v = 0;
      std::memcpy(&v, at, 8);
      return v;
    }
    float v = 0;
    std::memcpy(&v, at, 4);
    return v;
  }
  const bool signedValue = format == SAMPLEFORMAT_INT;
  if (bytes == 1) return signedValue ? static_cast<std::int8_t>(*at) : *at;
  if (bytes == 2) {
    std::uint16_t v = 0;
    std::memcpy(&v, at, 2);
    return signedValue ? static_cast<std::int16_t>(v) : v;
  }
  std::uint32_t v = 0;
  std::memcpy(&v, at, 4);
  return signedValue ? static_cast<std::int32_t>(v) : v;
}

double valueOf(const std::uint8_t* values, std::size_t i, const FloatLayout& l) {
  return valueAt(values, i, valueBytes(l), l.sampleFormat);
}

// One plane's row into its place among the page's interleaved values.
void placePlane(const std::uint8_t* plane, const FloatLayout& l, std::uint16_t sample, std::size_t count,
                std::uint8_t* values) {
  const std::size_t bytes = valueBytes(l);
  // With 3 samples of 4 bytes, value 2 of plane 1 goes from byte 8 of the plane's row to byte (2 *
  // 3 + 1) * 4 = 28. The other planes' bytes are left alone, so planes can arrive one after
  // another.
  for (std::size_t x = 0; x < count; ++x)
    std::memcpy(values + (x * l.samples + sample) * bytes, plane + x * bytes, bytes);
}

// Interleaved pages count as one plane, so the readers' plane loops run once with plane 0.
std::uint16_t planesOf(const FloatLayout& l) { return l.planar == PLANARCONFIG_SEPARATE ? l.samples : 1; }

// The strips' rows in order (plane after plane, when they are stored so), the
// values' memory growing as the first plane's rows come out.
bool readStrips(TIFF* tiff, const FloatLayout& l, const RowProgress& progress, const char* dataEnded,
                std::uint64_t dataBytes, std::vector<std::uint8_t>& values, FloatRead& read) {
  const std::size_t stride = read.needed / l.height;
  const std::uint16_t planes = planesOf(l);
  // A decoded line shorter than the page's row would leave the row's end unfilled.
  if (static_cast<std::uint64_t>(TIFFScanlineSize64(tiff)) < stride / planes) return false;
  std::vector<std::uint8_t> line;
  // Only separate planes need a line of their own, to be spread out afterwards; interleaved rows
  // decode straight into the page. The return sets the flag and yields false in one expression.
  if (planes > 1 && !allocateItems(line, static_cast<std::size_t>(TIFFScanlineSize64(tiff))))
    return !(read.ranOut = true);
  const std::uint64_t total = std::uint64_t{l.height} * planes;
  for (std::uint16_t plane = 0; plane < planes; ++plane) {
    for (std::uint32_t y = 0; y < l.height; ++y) {
      // Memory grows a band ahead of the rows, and only during the first plane: by its end the
      // buffer covers every row, and later planes fill the gaps in it. The row pointer is taken
      // after this, since growing may move the buffer.
      if (plane == 0 && y % kRowBand == 0 &&
          !growPixels(values, rowOffset(stride, std::min(l.height - y, kRowBand) + y), read.needed, dataBytes))
        return !(read.ranOut = true);
      std::uint8_t* row = values.data() + rowOffset(stride, y);
      // The complaint text is checked after each row because a decoder may report the end of its
      // data by a warning alone, without a failing return code.
      if (TIFFReadScanline(tiff, planes > 1 ? line.data() : row, y, plane) < 0 || dataEnded[0]) return false;
      if (planes > 1) placePlane(line.data(), l, plane, l.width, row);
      // Progress counts rows over all planes: with 100 rows and 3 planes, row 9 of plane 1 is
      // number 110 of 300.
      const std::uint64_t done = std::uint64_t{l.height} * plane + y + 1;
      if (done % kRowBand == 0 && !rowsMayGoOn(progress, done, total, l.height)) return !(read.stopped = true);
    }
  }
  return true;
}

// One tile's values (one plane's, when they are stored so) into their places, clipped to the picture.
void placeTile(const std::uint8_t* tile, const FloatLayout& l, std::uint16_t plane, std::uint32_t x, std::uint32_t y,
               std::uint32_t tileW, std::uint32_t rows, std::size_t stride, std::uint8_t* values) {
  const std::size_t bytes = valueBytes(l), pixelBytes = l.samples * bytes;
  // The last column of tiles may reach past the picture: at width 100 with tiles of 64, the tile
  // at x = 64 gives 36 pixels. The source still steps by the full tile width, as the padding is
  // part of the tile.
  const std::uint32_t across = std::min(tileW, l.width - x);
  const std::size_t tilePixel = planesOf(l) > 1 ? bytes : pixelBytes;
  for (std::uint32_t r = 0; r < rows; ++r) {
    std::uint8_t* to = values + rowOffset(stride, y + r) + x * pixelBytes;
    const std::uint8_t* from = tile + r * tileW * tilePixel;
    if (planesOf(l) > 1)
      placePlane(from, l, plane, across, to);
    else
      std::memcpy(to, from, across * pixelBytes);
  }
}

// Each row of tiles decoded a tile at a time (each plane's) and placed.
bool readTiles(TIFF* tiff, const FloatLayout& l, const RowProgress& progress, const char* dataEnded,
               std::uint64_t dataBytes, std::vector<std::uint8_t>& values, FloatRead& read) {
  std::uint32_t tileW = 0, tileH = 0;
  TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileW);
  TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileH);
  const std::uint16_t planes = planesOf(l);
  const std::size_t stride = read.needed / l.height;
  std::size_t tileBytes = 0;
  std::vector<std::uint8_t> tile;
  // placeTile trusts the tile's declared dimensions, so libtiff's tile size must cover them before
  // anything is decoded.
  if (tileW == 0 || tileH == 0 ||
      !hostkit::checkedImageBytes(tileW, tileH, l.samples / planes * valueBytes(l), &tileBytes) ||
      static_cast<std::uint64_t>(TIFFTileSize64(tiff)) < tileBytes)
    return false;
  if (!allocateItems(tile, static_cast<std::size_t>(TIFFTileSize64(tiff)))) return !(read.ranOut = true);
  for (std::uint32_t y = 0; y < l.height; y += tileH) {
    const std::uint32_t rows = std::min(tileH, l.height - y);
    if (!growPixels(values, rowOffset(stride, y + rows), read.needed, dataBytes)) return !(read.ranOut = true);
    // All planes of a row of tiles are read before the next row begins, so progress here counts
    // finished picture rows, not rows times planes as for strips.
    for (std::uint16_t plane = 0; plane < planes; ++plane)
      for (std::uint32_t x = 0; x < l.width; x += tileW) {
        if (TIFFReadTile(tiff, tile.data(), x, y, 0, plane) < 0 || dataEnded[0]) return false;
        placeTile(tile.data(), l, plane, x, y, tileW, rows, stride, values.data());
      }
    if (!rowsMayGoOn(progress, y + rows, l.height, l.height)) return !(read.stopped = true);
  }
  return true;
}

// The colour values' range: what the mapping stretches to the samples' scale.
struct Range {
  double low = 0, high = 1;
  bool unit = true;  // floating point, every finite value in 0..1, which is then the scale, as ImageMagick takes it
};

// One range is shared by all colour channels, which keeps their proportions to each other. Alpha
// is left out, as it has its own scale, and infinities and NaN are skipped so that they cannot
// stretch the range.
Range rangeOf(const std::uint8_t* values, const FloatLayout& l) {
  const int colours = l.samples - l.extraCount;
  const std::size_t count = static_cast<std::size_t>(l.width) * l.height;
  double low = INFINITY, high = -INFINITY;
  for (std::size_t p = 0; p < count; ++p)
    for (int c = 0; c < colours; ++c) {
      const double v = valueOf(values, p * l.samples + static_cast<std::size_t>(c), l);
      if (!std::isfinite(v)) continue;
      low = std::min(low, v);
      high = std::max(high, v);
    }
  Range range;
  const bool floating = l.sampleFormat == SAMPLEFORMAT_IEEEFP;
  // Without a single finite value low stays above high, and the default 0..1 is kept. Integer
  // pages get their measured range even when it lies within 0..1.
  if (!(low <= high) || (floating && low >= 0 && high <= 1)) return range;
  range.unit = false;
  range.low = low;
  // A page of one value gets a span of 1: all 7s give 7..8, and each maps to 0.
  range.high = high > low ? high : low + 1;
  return range;
}

// A value on 0..65535: the range stretched over it, anything beyond clamped, NaN as 0.
std::uint16_t sampleOf(double v, double low, double high) {
  // NaN has to go first: clamping does not remove it, and converting it to an integer is
  // undefined. Infinities are clamped to the ends. With a range of -100..100, 0 becomes 0.5 *
  // 65535 + 0.5 = 32768.
  if (std::isnan(v)) return 0;
  const double scaled = (v - low) / (high - low) * 65535.0 + 0.5;
  return static_cast<std::uint16_t>(std::clamp(scaled, 0.0, 65535.0));
}

// Alpha by its type's own scale: 0..1 for floating point, the type's range (its non-negative half when signed).
std::uint16_t alphaOf(double v, const FloatLayout& l) {
  if (l.sampleFormat == SAMPLEFORMAT_IEEEFP) return sampleOf(v, 0, 1);
  // For 8-bit signed alpha the top is 2^7 - 1 = 127, which maps to 65535; negative values clamp to
  // 0.
  const double top = std::ldexp(1.0, l.sampleFormat == SAMPLEFORMAT_INT ? l.bits - 1 : l.bits) - 1;
  return sampleOf(v, 0, top);
}

// Every value into its sample, in place: sample i's bytes lie at or before value i's, which is read first.
std::size_t mapInPlace(std::vector<std::uint8_t>& values, const FloatLayout& l, const Range& range, bool sixteenBits) {
  const std::size_t count = static_cast<std::size_t>(l.width) * l.height * l.samples;
  const int colours = l.samples - l.extraCount;
  for (std::size_t i = 0; i < count; ++i) {
    // The extra sample comes last in each pixel: with 4 samples, value 7 has remainder 3 and is
    // alpha.
    const bool colour = static_cast<int>(i % l.samples) < colours;
    const double v = valueOf(values.data(), i, l);
    const std::uint16_t sample = colour ? sampleOf(v, range.low, range.high) : alphaOf(v, l);
    if (sixteenBits) {
      std::memcpy(values.data() + i * 2, &sample, 2);
    } else {
      // 65535 is 255 * 257, so dividing by 257 with half of it added rounds to the nearest: 32768
      // gives 32896 / 257 = 128.
      values[i] = static_cast<std::uint8_t>((sample + 128u) / 257u);  // the nearest byte
    }
  }
  return count * (sixteenBits ? 2 : 1);
}

// The wording follows the range that was applied, so the user learns how stored values relate to
// the output. In the 0..1 case only infinities can lie beyond it.
std::string mappingNotice(const FloatLayout& l, const Range& range, bool sixteenBits) {
  const char* top = sixteenBits ? "65535" : "255";
  char text[200];
  if (range.unit) {
    std::snprintf(text, sizeof text, "0.0 to 1.0 as 0 to %s, values beyond clamped", top);
  } else {
    std::snprintf(text, sizeof text, "their range, %.6g to %.6g, as 0 to %s", range.low, range.high, top);
  }
  const char* kind = l.sampleFormat == SAMPLEFORMAT_IEEEFP ? "floating-point"
                     : l.sampleFormat == SAMPLEFORMAT_INT  ? "signed integer"
                                                           : "integer";
  return std::to_string(l.bits) + "-bit " + kind + " samples mapped to " + (sixteenBits ? "16" : "8") +
         " bits: " + text;
}

}  // namespace

// Unsigned 8- and 16-bit samples are refused here and left to the other readers, as is grey stored
// with white as zero. At most one extra sample is taken, so an accepted page has 1 to 4 channels.
bool readsMappedSamples(const FloatLayout& l, std::uint16_t photometric) {
  const int colours = l.samples - l.extraCount;
  const bool grey = photometric == PHOTOMETRIC_MINISBLACK && colours == 1;
  const bool rgb = photometric == PHOTOMETRIC_RGB && colours == 3;
  const bool floating = l.sampleFormat == SAMPLEFORMAT_IEEEFP && (l.bits == 16 || l.bits == 32 || l.bits == 64);
  const bool signedInt = l.sampleFormat == SAMPLEFORMAT_INT && (l.bits == 8 || l.bits == 16 || l.bits == 32);
  const bool wideInt = l.sampleFormat == SAMPLEFORMAT_UINT && l.bits == 32;
  const bool planes = l.planar == PLANARCONFIG_CONTIG || l.planar == PLANARCONFIG_SEPARATE;
  return (floating || signedInt || wideInt) && (grey || rgb) && l.extraCount <= 1 && planes;
}

bool readFloatPage(TIFF* tiff, const FloatLayout& l, bool sixteenBits, const RowProgress& progress,
                   const char* dataEnded, std::uint64_t dataBytes, ImageFile& image, FloatRead& read) {
  image.channels = l.samples;
  image.sourceBitDepth = l.bits;
  image.bitDepth = sixteenBits ? 16 : 8;
  // The size is that of the stored values, not of the finished pixels: 1000 x 1000 RGB at 32 bits
  // needs 12,000,000 bytes while reading. A size that fails the check is reported as memory
  // running out.
  if (!hostkit::checkedImageBytes(l.width, l.height, std::uint64_t{l.samples} * valueBytes(l), &read.needed))
    return !(read.ranOut = true);
  std::vector<std::uint8_t> values;
  const bool ok = TIFFIsTiled(tiff) ? readTiles(tiff, l, progress, dataEnded, dataBytes, values, read)
                                    : readStrips(tiff, l, progress, dataEnded, dataBytes, values, read);
  if (!ok) return false;
  // The range depends on every value, so it must be found after the last row is read and before
  // mapping overwrites the values.
  const Range range = rangeOf(values.data(), l);
  values.resize(mapInPlace(values, l, range, sixteenBits));
  values.shrink_to_fit();
  image.pixels = std::move(values);
  image.leftOut.push_back(mappingNotice(l, range, sixteenBits));
  return true;
}
