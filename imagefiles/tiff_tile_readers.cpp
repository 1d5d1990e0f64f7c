// Tiled TIFF pages: plain samples a row of tiles at a time (on helper threads
// where the tiles are a codec's), inks and L*a*b* converted tile by tile
// (see tiff_reading.h).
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
      if (TIFFReadTile(tiff, tile.data(), x, y, 0, 0) < 0 || dataRanOut(complaint)) {
        noteBadTile(state, x, y, tileW, tileH, l.width, l.height);
        return false;
      }
      placeTile(tile.data(), l, x, y, tileW, tileH, image.pixels.data(), 0);
    }
    if (!rowsMayGoOn(progress, rows, l.height, l.height)) return !(state.stopped = true);
  }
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
      if (TIFFReadTile(tiff, tile.data(), x, y, 0, 0) < 0 || dataRanOut(complaint)) {
        noteBadTile(state, x, y, tileW, tileH, l.width, l.height);
        return false;
      }
      for (std::uint32_t r = 0; r < rows; ++r)
        convertDevice(kind, l, colour, tile.data() + r * tileRow,
                      image.pixels.data() + rowOffset(stride, y + r) + std::size_t{x} * image.channels,
                      std::min(tileW, l.width - x));
    }
    if (!rowsMayGoOn(progress, y + rows, l.height, l.height)) return !(state.stopped = true);
  }
  return true;
}

}  // namespace tiff_reading
