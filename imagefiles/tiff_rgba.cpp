// Layouts the row and tile readers do not take, through libtiff's RGBA path,
// which holds the whole picture (see tiff_reading.h).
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

}  // namespace tiff_reading
