// TIFF reading and writing (see tiff_file.h). libtiff reports through handlers
// that are process-wide; they are silenced and each call checks return codes.
#include "imagefiles/tiff_file.h"

#include <cstdint>
#include <memory>

#include <tiffio.h>

#include "imagefiles/file_names.h"
#include "imagefiles/file_support.h"

namespace {

struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using Tiff = std::unique_ptr<TIFF, TiffCloser>;

void silence() {
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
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

bool sizeOk(std::uint32_t width, std::uint32_t height, int channels) {
  std::size_t bytes = 0;
  return width > 0 && height > 0 && pixelBufferBytes(width, height, channels, bytes);
}

bool readPlain(TIFF* tiff, const Layout& l, ImageFile& image) {
  image.channels = l.samples;
  image.sourceBitDepth = l.bits;
  const std::size_t rowSamples = static_cast<std::size_t>(l.width) * l.samples;
  image.pixels.resize(rowSamples * l.height);
  std::vector<std::uint8_t> line(static_cast<std::size_t>(TIFFScanlineSize(tiff)));
  if (line.size() < rowSamples * (l.bits / 8)) return false;
  for (std::uint32_t y = 0; y < l.height; ++y) {
    if (TIFFReadScanline(tiff, line.data(), y, 0) < 0) return false;
    std::uint8_t* out = image.pixels.data() + y * rowSamples;
    if (l.bits == 8) {
      std::copy(line.begin(), line.begin() + rowSamples, out);
    } else {
      const auto* wide = reinterpret_cast<const std::uint16_t*>(line.data());  // native order: libtiff swabs
      for (std::size_t i = 0; i < rowSamples; ++i) out[i] = static_cast<std::uint8_t>(wide[i] >> 8);
    }
  }
  return true;
}

// Everything else libtiff can turn into RGBA; alpha is kept only when the file has some.
bool readThroughRgba(TIFF* tiff, const Layout& l, ImageFile& image) {
  std::vector<std::uint32_t> raster(static_cast<std::size_t>(l.width) * l.height);
  if (!TIFFReadRGBAImageOriented(tiff, l.width, l.height, raster.data(), ORIENTATION_TOPLEFT, 0)) return false;
  image.channels = l.extraCount > 0 ? 4 : 3;
  image.sourceBitDepth = l.bits;
  image.pixels.resize(raster.size() * image.channels);
  for (std::size_t i = 0; i < raster.size(); ++i) {
    std::uint8_t* p = image.pixels.data() + i * image.channels;
    p[0] = TIFFGetR(raster[i]);
    p[1] = TIFFGetG(raster[i]);
    p[2] = TIFFGetB(raster[i]);
    if (image.channels == 4) p[3] = TIFFGetA(raster[i]);
  }
  return true;
}

void readExtras(TIFF* tiff, ImageFile& image) {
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

bool readTiffFile(const std::string& path, const ReadOptions&, ImageFile& image, std::string& error) {
  silence();
  image = ImageFile();
  Tiff tiff(TIFFOpen(path.c_str(), "r"));
  if (!tiff) {
    error = quoted(path) + " is not a readable TIFF file";
    return false;
  }
  const Layout l = readLayout(tiff.get());
  image.width = l.width;
  image.height = l.height;
  if (!sizeOk(l.width, l.height, 4)) {
    error = quoted(path) + " is not a readable TIFF file (no or too large dimensions)";
    return false;
  }
  const bool ok = isPlain(l) ? readPlain(tiff.get(), l, image) : readThroughRgba(tiff.get(), l, image);
  if (!ok) {
    error = quoted(path) + " is not a readable TIFF file (damaged, truncated or of an unsupported kind)";
    return false;
  }
  readExtras(tiff.get(), image);
  return true;
}

bool writeTiffFile(const std::string& path, const ImageFile& image, const WriteOptions&, std::string& error) {
  silence();
  Tiff tiff(TIFFOpen(path.c_str(), "w"));
  if (!tiff) {
    error = "cannot write " + quoted(path);
    return false;
  }
  TIFF* t = tiff.get();
  const bool colour = image.channels >= 3;
  const bool alpha = image.channels == 2 || image.channels == 4;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, image.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, image.height);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, image.channels);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, colour ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
  if (alpha) {
    const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  if (!image.iccProfile.empty())
    TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(image.iccProfile.size()), image.iccProfile.data());
  if (image.dpiX > 0 && image.dpiY > 0) {
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(image.dpiX));
    TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(image.dpiY));
  }
  const std::size_t stride = static_cast<std::size_t>(image.width) * image.channels;
  std::vector<std::uint8_t> line(stride);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    std::copy(image.pixels.begin() + y * stride, image.pixels.begin() + (y + 1) * stride, line.begin());
    if (TIFFWriteScanline(t, line.data(), y, 0) < 0) {
      error = "cannot write " + quoted(path);
      return false;
    }
  }
  if (!TIFFFlush(t)) {
    error = "cannot write " + quoted(path);
    return false;
  }
  return true;
}
