// Strips and tiles compressed on helper threads (see tiff_strips.h). The
// helpers touch only their own libtiff handles and the page's rows (its
// pixels, or its row source, which takes several threads), which nobody
// changes meanwhile; the calling thread alone writes the file and
// reports progress.
#include "imagefiles/tiff_strips.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "hostkit/checked_size.h"
#include "imagefiles/file_support.h"
#include "imagefiles/ordered_units.h"
#include "imagefiles/tiff_file.h"

namespace {

// A file in memory that keeps only what was written since `clear`: the
// compressed bytes of one strip or tile. Offsets run on from the header, so
// libtiff sees an ordinary file growing at its end.
struct MemoryFile {
  std::vector<std::uint8_t> bytes;  // written at `base` and after
  std::uint64_t base = 0;
  std::uint64_t size = 0;
  std::uint64_t at = 0;
};

tmsize_t memoryWrite(thandle_t handle, void* data, tmsize_t count) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (count < 0) return -1;
  const auto bytes = static_cast<std::uint64_t>(count);
  try {
    if (file->at >= file->base) {  // the header and directories before the base are not wanted
      const auto from = static_cast<std::size_t>(file->at - file->base);
      if (file->bytes.size() < from + bytes) file->bytes.resize(from + bytes);
      std::memcpy(file->bytes.data() + from, data, static_cast<std::size_t>(bytes));
    }
  } catch (const std::bad_alloc&) {
    return -1;  // libtiff fails the strip; no exception may cross its C code
  }
  file->at += bytes;
  file->size = std::max(file->size, file->at);
  return count;
}

tmsize_t memoryRead(thandle_t, void*, tmsize_t) { return 0; }

toff_t memorySeek(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<MemoryFile*>(handle);
  const std::uint64_t from = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? file->at : file->size;
  file->at = from + offset;
  return file->at;
}

int memoryClose(thandle_t) { return 0; }
toff_t memorySize(thandle_t handle) { return static_cast<MemoryFile*>(handle)->size; }
int memoryMap(thandle_t, void**, toff_t*) { return 0; }
void memoryUnmap(thandle_t, void*, toff_t) {}

void clearMemoryFile(MemoryFile& file) {
  file.bytes.clear();
  file.base = file.size;
  file.at = file.size;
}

struct Shared {
  const ImageFile& page;
  TiffLayout layout;
  bool tiled;
  std::uint32_t rowsPerStrip;  // strips: the file's; tiles: unused
  std::uint32_t tilesAcross;
  std::vector<std::vector<std::uint8_t>>& compressed;  // each unit's bytes, made by a helper
  OrderedUnits& units;
};

std::size_t stripStride(const ImageFile& page) { return rowBytesOf(page); }  // the page exists: its rows fit

// One strip as the file's own writer would encode it: row by row, each row
// copied first (the predictor changes what it is given).
bool encodeStrip(TIFF* tiff, const Shared& s, std::uint32_t strip, std::vector<std::uint8_t>& line) {
  const std::size_t stride = line.size();
  const std::uint32_t first = strip * s.rowsPerStrip;
  const std::uint32_t end = std::min(s.page.height, first + s.rowsPerStrip);
  for (std::uint32_t y = first; y < end; ++y) {
    const std::uint8_t* row = rowToWrite(s.page, y, line.data());
    if (row != line.data()) std::copy_n(row, stride, line.begin());
    premultiply(s.page, line.data(), s.page.width);
    if (TIFFWriteScanline(tiff, line.data(), y, 0) < 0) return false;
  }
  return TIFFFlushData(tiff) == 1;
}

bool encodeTile(TIFF* tiff, const Shared& s, std::uint32_t index, std::vector<std::uint8_t>& tile,
                std::vector<std::uint8_t>& line) {
  const std::uint32_t x = index % s.tilesAcross * s.page.storage.tileWidth;
  const std::uint32_t y = index / s.tilesAcross * s.page.storage.tileHeight;
  fillTile(s.page, x, y, tile, line);
  return TIFFWriteTile(tiff, tile.data(), x, y, 0, 0) >= 0;
}

void compressUnits(Shared& s, TIFF* tiff, MemoryFile& memory) {
  std::vector<std::uint8_t> buffer, line;  // a tile, or a row for libtiff to change; a row of the source
  try {
    buffer.resize(s.tiled ? static_cast<std::size_t>(TIFFTileSize64(tiff)) : stripStride(s.page));
    line.resize(stripStride(s.page));
  } catch (const std::bad_alloc&) {
    buffer.clear();
  }
  std::uint32_t index = 0;
  while (s.units.claim(index)) {
    clearMemoryFile(memory);
    bool ok = !buffer.empty();
    ok = ok && (s.tiled ? encodeTile(tiff, s, index, buffer, line) : encodeStrip(tiff, s, index, buffer));
    if (ok) s.compressed[index].swap(memory.bytes);
    s.units.finish(index, ok);
  }
}

void helper(Shared& s) {
  MemoryFile memory;
  TIFF* tiff = TIFFClientOpen("strips", "w", &memory, memoryRead, memoryWrite, memorySeek, memoryClose, memorySize,
                              memoryMap, memoryUnmap);
  if (tiff) {
    s.layout(tiff, s.page);
    if (!s.tiled) TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, s.rowsPerStrip);
  }
  if (tiff) compressUnits(s, tiff, memory);
  // A helper without a handle fails each unit it takes, and the page fails with it.
  std::uint32_t index = 0;
  while (s.units.claim(index)) s.units.finish(index, false);
  if (tiff) TIFFCleanup(tiff);  // the memory file's directory is never wanted
}

// Rows of the page in the file once unit `index` is.
std::uint32_t rowsDone(const Shared& s, std::size_t index) {
  const std::uint64_t rows = s.tiled ? (index / s.tilesAcross + 1) * std::uint64_t{s.page.storage.tileHeight}
                                     : (index + 1) * std::uint64_t{s.rowsPerStrip};
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(rows, s.page.height));
}

bool rowDone(const Shared& s, std::size_t index) {
  return !s.tiled || (index + 1) % s.tilesAcross == 0 || index + 1 == s.compressed.size();
}

// The units in order as the helpers finish them.
bool writeUnits(TIFF* tiff, Shared& s, const RowsWritten& rowsWritten) {
  for (std::size_t index = 0; index < s.compressed.size(); ++index) {
    if (!s.units.await(index)) return false;
    std::vector<std::uint8_t>& bytes = s.compressed[index];
    const auto count = static_cast<tmsize_t>(bytes.size());
    const auto at = static_cast<std::uint32_t>(index);
    const tmsize_t put =
        s.tiled ? TIFFWriteRawTile(tiff, at, bytes.data(), count) : TIFFWriteRawStrip(tiff, at, bytes.data(), count);
    if (put != count) return false;
    std::vector<std::uint8_t>().swap(bytes);
    s.units.taken(index);
    if (rowDone(s, index) && !rowsWritten(rowsDone(s, index))) return false;
  }
  return true;
}

}  // namespace

namespace {

template <typename Sample, std::uint32_t kTop>
void premultiplySamples(Sample* pixels, int channels, std::size_t count) {
  const int colour = channels - 1;
  for (std::size_t i = 0; i < count; ++i) {
    Sample* p = pixels + i * static_cast<std::size_t>(channels);
    // 64 bits: 65535 x 65535 and the rounding term pass 32.
    for (int c = 0; c < colour; ++c) p[c] = static_cast<Sample>((std::uint64_t{p[c]} * p[colour] + kTop / 2) / kTop);
  }
}

}  // namespace

void premultiply(const ImageFile& page, std::uint8_t* pixels, std::size_t count) {
  const bool alpha = page.channels == 2 || page.channels == 4;
  if (!page.alphaAssociated || !alpha) return;
  if (page.bitDepth == 16) {
    premultiplySamples<std::uint16_t, 65535>(reinterpret_cast<std::uint16_t*>(pixels), page.channels, count);
  } else {
    premultiplySamples<std::uint8_t, 255>(pixels, page.channels, count);
  }
}

void fillTile(const ImageFile& page, std::uint32_t x0, std::uint32_t y0, std::vector<std::uint8_t>& tile,
              std::vector<std::uint8_t>& line) {
  const std::uint32_t tw = page.storage.tileWidth, th = page.storage.tileHeight;
  const std::size_t px = static_cast<std::size_t>(page.channels) * static_cast<std::size_t>(page.bitDepth / 8);
  for (std::uint32_t y = 0; y < th; ++y) {
    const std::uint32_t sy = std::min(y0 + y, page.height - 1);
    const std::uint8_t* row = rowToWrite(page, sy, line.data());
    for (std::uint32_t x = 0; x < tw; ++x) {
      const std::uint32_t sx = std::min(x0 + x, page.width - 1);
      const std::uint8_t* from = row + static_cast<std::size_t>(sx) * px;
      std::memcpy(tile.data() + (static_cast<std::size_t>(y) * tw + x) * px, from, px);
    }
  }
  premultiply(page, tile.data(), std::size_t{tw} * th);
}

bool worthThreads(TIFF* tiff, bool tiled, int threads) {
  return threads > 1 && (tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff)) > 1;
}

bool writeOnThreads(TIFF* tiff, const ImageFile& page, bool tiled, TiffLayout layout, int threads,
                    const RowsWritten& rowsWritten, bool& noThreads) {
  std::uint32_t rowsPerStrip = 0;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  const std::uint32_t tileWidth = std::max<std::uint32_t>(1, page.storage.tileWidth);
  const std::uint32_t across = tiled ? (page.width + tileWidth - 1) / tileWidth : 1;
  std::vector<std::vector<std::uint8_t>> compressed(tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff));
  const auto helpers =
      static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(threads), compressed.size()));
  // Four units a helper ahead: enough that none waits for the writing, few enough to stay small.
  OrderedUnits units(compressed.size(), helpers * 4);
  Shared s{page, layout, tiled, std::max<std::uint32_t>(1, rowsPerStrip), across, compressed, units};
  std::vector<std::thread> started = startHelpers(helpers, [&s](int) { helper(s); });
  noThreads = started.empty();
  const bool ok = !noThreads && writeUnits(tiff, s, rowsWritten);
  units.stop();
  stopHelpers(started);
  return ok;
}
