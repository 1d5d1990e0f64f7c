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

std::size_t valueBytes(const FloatLayout& l) { return l.bits / 8; }

// IEEE half precision: sign, 5 bits of exponent (bias 15), 10 of fraction.
double halfValue(std::uint16_t bits) {
  const int exponent = (bits >> 10) & 0x1F;
  const double fraction = bits & 0x3FF;
  const double magnitude = exponent == 0    ? std::ldexp(fraction, -24)
                           : exponent == 31 ? (fraction == 0 ? INFINITY : NAN)
                                            : std::ldexp(1024 + fraction, exponent - 25);
  return bits & 0x8000 ? -magnitude : magnitude;
}

double valueAt(const std::uint8_t* values, std::size_t i, std::size_t bytes) {
  if (bytes == 2) {
    std::uint16_t v = 0;
    std::memcpy(&v, values + i * 2, 2);
    return halfValue(v);
  }
  if (bytes == 8) {
    double v = 0;
    std::memcpy(&v, values + i * 8, 8);
    return v;
  }
  float v = 0;
  std::memcpy(&v, values + i * 4, 4);
  return v;
}

// The strips' rows in order, the values' memory growing as they come out.
bool readStrips(TIFF* tiff, const FloatLayout& l, const RowProgress& progress, const char* dataEnded,
                std::uint64_t dataBytes, std::vector<std::uint8_t>& values, FloatRead& read) {
  const std::size_t stride = read.needed / l.height;
  if (static_cast<std::uint64_t>(TIFFScanlineSize64(tiff)) < stride) return false;
  for (std::uint32_t y = 0; y < l.height; ++y) {
    if (y % kRowBand == 0 &&
        !growPixels(values, rowOffset(stride, std::min(l.height - y, kRowBand) + y), read.needed, dataBytes))
      return !(read.ranOut = true);
    if (TIFFReadScanline(tiff, values.data() + rowOffset(stride, y), y, 0) < 0 || dataEnded[0]) return false;
    if ((y + 1) % kRowBand == 0 && !rowsMayGoOn(progress, y + 1, l.height, l.height)) return !(read.stopped = true);
  }
  return true;
}

// Each row of tiles decoded into one tile and placed, clipped to the picture.
bool readTiles(TIFF* tiff, const FloatLayout& l, const RowProgress& progress, const char* dataEnded,
               std::uint64_t dataBytes, std::vector<std::uint8_t>& values, FloatRead& read) {
  std::uint32_t tileW = 0, tileH = 0;
  TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileW);
  TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileH);
  const std::size_t pixelBytes = l.samples * valueBytes(l);
  const std::size_t stride = read.needed / l.height;
  std::size_t tileBytes = 0;
  std::vector<std::uint8_t> tile;
  if (tileW == 0 || tileH == 0 || !hostkit::checkedImageBytes(tileW, tileH, pixelBytes, &tileBytes) ||
      static_cast<std::uint64_t>(TIFFTileSize64(tiff)) < tileBytes)
    return false;
  if (!allocateItems(tile, static_cast<std::size_t>(TIFFTileSize64(tiff)))) return !(read.ranOut = true);
  for (std::uint32_t y = 0; y < l.height; y += tileH) {
    const std::uint32_t rows = std::min(tileH, l.height - y);
    if (!growPixels(values, rowOffset(stride, y + rows), read.needed, dataBytes)) return !(read.ranOut = true);
    for (std::uint32_t x = 0; x < l.width; x += tileW) {
      if (TIFFReadTile(tiff, tile.data(), x, y, 0, 0) < 0 || dataEnded[0]) return false;
      const std::size_t across = std::min(tileW, l.width - x) * pixelBytes;
      for (std::uint32_t r = 0; r < rows; ++r)
        std::memcpy(values.data() + rowOffset(stride, y + r) + x * pixelBytes, tile.data() + r * tileW * pixelBytes,
                    across);
    }
    if (!rowsMayGoOn(progress, y + rows, l.height, l.height)) return !(read.stopped = true);
  }
  return true;
}

// The colour values' range: what the mapping stretches to the samples' scale.
struct Range {
  double low = 0, high = 1;
  bool unit = true;  // every finite value in 0..1, which is then the scale, as ImageMagick takes it
};

Range rangeOf(const std::uint8_t* values, const FloatLayout& l) {
  const int colours = l.samples - l.extraCount;
  const std::size_t count = static_cast<std::size_t>(l.width) * l.height;
  double low = INFINITY, high = -INFINITY;
  for (std::size_t p = 0; p < count; ++p)
    for (int c = 0; c < colours; ++c) {
      const double v = valueAt(values, p * l.samples + static_cast<std::size_t>(c), valueBytes(l));
      if (!std::isfinite(v)) continue;
      low = std::min(low, v);
      high = std::max(high, v);
    }
  Range range;
  if (!(low <= high) || (low >= 0 && high <= 1)) return range;
  range.unit = false;
  range.low = low;
  range.high = high > low ? high : low + 1;
  return range;
}

// A value on 0..65535: the range stretched over it, anything beyond clamped, NaN as 0.
std::uint16_t sampleOf(double v, double low, double high) {
  if (std::isnan(v)) return 0;
  const double scaled = (v - low) / (high - low) * 65535.0 + 0.5;
  return static_cast<std::uint16_t>(std::clamp(scaled, 0.0, 65535.0));
}

// Every value into its sample, in place: sample i's bytes lie at or before value i's, which is read first.
std::size_t mapInPlace(std::vector<std::uint8_t>& values, const FloatLayout& l, const Range& range, bool sixteenBits) {
  const std::size_t count = static_cast<std::size_t>(l.width) * l.height * l.samples;
  const int colours = l.samples - l.extraCount;
  for (std::size_t i = 0; i < count; ++i) {
    const bool colour = static_cast<int>(i % l.samples) < colours;
    const double v = valueAt(values.data(), i, valueBytes(l));
    const std::uint16_t sample = colour ? sampleOf(v, range.low, range.high) : sampleOf(v, 0, 1);  // alpha is 0..1
    if (sixteenBits) {
      std::memcpy(values.data() + i * 2, &sample, 2);
    } else {
      values[i] = static_cast<std::uint8_t>((sample + 128u) / 257u);  // the nearest byte
    }
  }
  return count * (sixteenBits ? 2 : 1);
}

std::string mappingNotice(const FloatLayout& l, const Range& range, bool sixteenBits) {
  const char* top = sixteenBits ? "65535" : "255";
  char text[200];
  if (range.unit) {
    std::snprintf(text, sizeof text, "0.0 to 1.0 as 0 to %s, values beyond clamped", top);
  } else {
    std::snprintf(text, sizeof text, "their range, %.6g to %.6g, as 0 to %s", range.low, range.high, top);
  }
  return std::to_string(l.bits) + "-bit floating-point samples mapped to " + (sixteenBits ? "16" : "8") +
         " bits: " + text;
}

}  // namespace

bool readsFloatSamples(std::uint16_t sampleFormat, std::uint16_t bits, std::uint16_t photometric, std::uint16_t samples,
                       std::uint16_t extraCount, std::uint16_t planar) {
  const int colours = samples - extraCount;
  const bool grey = photometric == PHOTOMETRIC_MINISBLACK && colours == 1;
  const bool rgb = photometric == PHOTOMETRIC_RGB && colours == 3;
  return sampleFormat == SAMPLEFORMAT_IEEEFP && (bits == 16 || bits == 32 || bits == 64) && (grey || rgb) &&
         extraCount <= 1 && planar == PLANARCONFIG_CONTIG;
}

bool readFloatPage(TIFF* tiff, const FloatLayout& l, bool sixteenBits, const RowProgress& progress,
                   const char* dataEnded, std::uint64_t dataBytes, ImageFile& image, FloatRead& read) {
  image.channels = l.samples;
  image.sourceBitDepth = l.bits;
  image.bitDepth = sixteenBits ? 16 : 8;
  if (!hostkit::checkedImageBytes(l.width, l.height, std::uint64_t{l.samples} * valueBytes(l), &read.needed))
    return !(read.ranOut = true);
  std::vector<std::uint8_t> values;
  const bool ok = TIFFIsTiled(tiff) ? readTiles(tiff, l, progress, dataEnded, dataBytes, values, read)
                                    : readStrips(tiff, l, progress, dataEnded, dataBytes, values, read);
  if (!ok) return false;
  const Range range = rangeOf(values.data(), l);
  values.resize(mapInPlace(values, l, range, sixteenBits));
  values.shrink_to_fit();
  image.pixels = std::move(values);
  image.leftOut.push_back(mappingNotice(l, range, sixteenBits));
  return true;
}
