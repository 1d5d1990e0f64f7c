// The colour of a TIFF page's rows: which kind of row a layout gives, palettes,
// samples of 1 to 16 bits, inks and L*a*b* into sRGB, planes interleaved, and
// premultiplied alpha taken apart (see tiff_reading.h).
#include "imagefiles/tiff_reading.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <tiffio.h>

#include "hostkit/checked_size.h"
#include "imagefiles/file_support.h"

namespace tiff_reading {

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

}  // namespace tiff_reading
