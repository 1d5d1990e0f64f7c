// Banded, threaded PNG image data (see png_idat.h).
#include "imagefiles/png_idat.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include <png.h>
#include <zlib.h>

#include "imagefiles/file_support.h"
#include "imagefiles/ordered_units.h"

namespace {

// About a megabyte of raw rows a band: enough that a band's fresh dictionary
// costs well under one percent of size, small enough to spread 6 MP over 15 threads.
constexpr std::size_t kBandBytes = std::size_t{1} << 20;
constexpr std::size_t kMinimumImageBytes = 4 * kBandBytes;

struct Band {
  std::uint32_t firstRow = 0;
  std::uint32_t rows = 0;
  std::vector<std::uint8_t> compressed;
  std::uint32_t adler = 1;
  std::size_t filteredBytes = 0;
};

struct Shared {
  const ImageFile& image;
  int level;
  int filters;
  std::vector<Band>& bands;
  OrderedUnits& units;
};

int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// One row with filter `type` into out[0..stride]; `above` is null for the first row.
void filterRow(int type, const std::uint8_t* row, const std::uint8_t* above, std::size_t stride, int bpp,
               std::uint8_t* out) {
  out[0] = static_cast<std::uint8_t>(type);
  for (std::size_t i = 0; i < stride; ++i) {
    const int a = i >= static_cast<std::size_t>(bpp) ? row[i - bpp] : 0;
    const int b = above ? above[i] : 0;
    const int c = above && i >= static_cast<std::size_t>(bpp) ? above[i - bpp] : 0;
    const int predicted = type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : type == 4 ? paeth(a, b, c) : 0;
    out[i + 1] = static_cast<std::uint8_t>(row[i] - predicted);
  }
}

// libpng's choice: the allowed filter whose bytes, read as signed, sum to the least magnitude.
std::uint64_t cost(const std::uint8_t* filtered, std::size_t stride) {
  std::uint64_t sum = 0;
  for (std::size_t i = 1; i <= stride; ++i) sum += filtered[i] < 128 ? filtered[i] : 256 - filtered[i];
  return sum;
}

// Row `y` as PNG stores it, 16-bit samples high byte first: `scratch` holds
// two rows, the first for the caller's row, the second for its bytes swapped.
const std::uint8_t* storedRow(const ImageFile& image, std::uint32_t y, std::uint8_t* scratch) {
  const std::size_t stride = rowBytesOf(image);
  const std::uint8_t* row = rowToWrite(image, y, scratch);
  if (image.bitDepth != 16 || !littleEndianHost()) return row;
  std::uint8_t* swapped = scratch + stride;
  for (std::size_t i = 0; i + 1 < stride; i += 2) {
    swapped[i] = row[i + 1];
    swapped[i + 1] = row[i];
  }
  return swapped;
}

// `rows` holds four rows of scratch, two for this row and two for the one above (see storedRow).
void filterBest(const Shared& s, std::uint32_t y, std::vector<std::uint8_t>& trial, std::vector<std::uint8_t>& rows,
                std::uint8_t* out) {
  const std::size_t stride = rowBytesOf(s.image);
  const std::uint8_t* row = storedRow(s.image, y, rows.data() + (y % 2) * 2 * stride);
  const std::uint8_t* above = y > 0 ? storedRow(s.image, y - 1, rows.data() + ((y - 1) % 2) * 2 * stride) : nullptr;
  static const int kBits[5] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH};
  std::uint64_t best = UINT64_MAX;
  for (int type = 0; type < 5; ++type) {
    if (!(s.filters & kBits[type])) continue;
    filterRow(type, row, above, stride, s.image.channels * s.image.bitDepth / 8, trial.data());
    const std::uint64_t c = cost(trial.data(), stride);
    if (c < best) {
      best = c;
      std::copy(trial.begin(), trial.end(), out);
    }
  }
}

bool compressBand(const Shared& s, Band& band, bool last) {
  const std::size_t line = rowBytesOf(s.image) + 1;
  std::vector<std::uint8_t> filtered(line * band.rows), trial(line), rows(4 * (line - 1));
  for (std::uint32_t r = 0; r < band.rows; ++r)
    filterBest(s, band.firstRow + r, trial, rows, filtered.data() + r * line);
  band.filteredBytes = filtered.size();
  band.adler = static_cast<std::uint32_t>(adler32(1, filtered.data(), static_cast<uInt>(filtered.size())));
  z_stream z{};
  if (deflateInit2(&z, s.level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  band.compressed.resize(deflateBound(&z, filtered.size()) + 16);
  z.next_in = filtered.data();
  z.avail_in = static_cast<uInt>(filtered.size());
  z.next_out = band.compressed.data();
  z.avail_out = static_cast<uInt>(band.compressed.size());
  const int result = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
  const bool ok = last ? result == Z_STREAM_END : result == Z_OK && z.avail_in == 0;
  band.compressed.resize(z.total_out);
  deflateEnd(&z);
  return ok;
}

bool compressOrFail(const Shared& s, std::size_t i) {
  try {
    return compressBand(s, s.bands[i], i + 1 == s.bands.size());
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void helper(Shared& s) {
  std::uint32_t i = 0;
  while (s.units.claim(i)) s.units.finish(i, compressOrFail(s, i));
}

std::vector<Band> cutBands(const ImageFile& image) {
  const std::size_t stride = rowBytesOf(image);
  const std::uint32_t rowsPerBand = static_cast<std::uint32_t>(std::max<std::size_t>(1, kBandBytes / stride));
  std::vector<Band> bands;
  for (std::uint32_t y = 0; y < image.height; y += rowsPerBand) {
    Band band;
    band.firstRow = y;
    band.rows = std::min(rowsPerBand, image.height - y);
    bands.push_back(std::move(band));
  }
  return bands;
}

void put32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

bool writeChunk(std::FILE* file, const char* type, const std::uint8_t* data, std::size_t size) {
  std::uint8_t head[8];
  put32(head, static_cast<std::uint32_t>(size));
  std::copy(type, type + 4, head + 4);
  uLong crc = crc32(0, head + 4, 4);
  if (size) crc = crc32(crc, data, static_cast<uInt>(size));
  std::uint8_t tail[4];
  put32(tail, static_cast<std::uint32_t>(crc));
  return std::fwrite(head, 1, 8, file) == 8 && (size == 0 || std::fwrite(data, 1, size, file) == size) &&
         std::fwrite(tail, 1, 4, file) == 4;
}

// The zlib header for a 32 KiB window at `level` (FLEVEL as zlib sets it), its check bits making it a multiple of 31.
void zlibHeader(int level, std::uint8_t out[2]) {
  const int flevel = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  out[0] = 0x78;
  out[1] = static_cast<std::uint8_t>(flevel << 6);
  out[1] = static_cast<std::uint8_t>(out[1] + (31 - (out[0] * 256 + out[1]) % 31) % 31);
}

// The bands in order as they come ready: one IDAT each (the first with the zlib header, the last with the sum).
bool emitBands(std::FILE* file, Shared& s, int level, const RowProgress& progress, bool compressHere, bool& stopped) {
  std::uint32_t adler = 1;
  for (std::size_t i = 0; i < s.bands.size(); ++i) {
    Band& band = s.bands[i];
    if (!(compressHere ? compressOrFail(s, i) : s.units.await(i))) return false;
    std::vector<std::uint8_t>& data = band.compressed;
    if (i == 0) {
      std::uint8_t header[2];
      zlibHeader(level, header);
      data.insert(data.begin(), header, header + 2);
    }
    adler = static_cast<std::uint32_t>(adler32_combine(adler, band.adler, static_cast<z_off_t>(band.filteredBytes)));
    if (i + 1 == s.bands.size()) {
      std::uint8_t sum[4];
      put32(sum, adler);
      data.insert(data.end(), sum, sum + 4);
    }
    if (!writeChunk(file, "IDAT", data.data(), data.size())) return false;
    std::vector<std::uint8_t>().swap(data);
    s.units.taken(i);
    if (!rowsMayGoOn(progress, band.firstRow + band.rows, s.image.height, s.image.height)) {
      stopped = true;
      return false;
    }
  }
  return writeChunk(file, "IEND", nullptr, 0);
}

}  // namespace

bool worthBanding(const ImageFile& image) {
  return rowBytesOf(image) * image.height >= kMinimumImageBytes && image.height > 1;
}

int filtersForLevel(int level) {
  return level == 0 ? PNG_FILTER_NONE : level <= 6 ? (PNG_FILTER_SUB | PNG_FILTER_UP) : PNG_ALL_FILTERS;
}

bool writeBandedImageData(std::FILE* file, const ImageFile& image, int level, int threads, const RowProgress& progress,
                          bool& stopped, std::string& error) {
  stopped = false;
  std::vector<Band> bands = cutBands(image);
  // Every band may be compressed ahead of the writing, as many as the helpers get to.
  OrderedUnits units(bands.size(), bands.size());
  Shared s{image, level, filtersForLevel(level), bands, units};
  // This thread writes the bands in order and reports; the helpers compress. On one
  // thread there are none, and this thread compresses each band just before writing it.
  const int helperCount = threads > 1 ? std::min<int>(threads, static_cast<int>(bands.size())) : 0;
  std::vector<std::thread> helpers = startHelpers(static_cast<std::size_t>(helperCount), [&s](int) { helper(s); });
  const bool ok = emitBands(file, s, level, progress, helpers.empty(), stopped);
  units.stop();
  stopHelpers(helpers);
  if (!ok && !stopped) error = "cannot write the image data";
  return ok;
}
