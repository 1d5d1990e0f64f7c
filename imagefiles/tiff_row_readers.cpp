// TIFF pages read row by row as they decode, plain strips of a codec on helper
// threads, ink rows converted in bands on them, and inks or L*a*b* stored a
// plane at a time (see tiff_reading.h).
#include "imagefiles/tiff_reading.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <tiffio.h>

#include "hostkit/checked_size.h"
#include "imagefiles/file_support.h"
#include "platform/helper_threads.h"

namespace tiff_reading {

bool decodeStrip(void* context, int helper, std::uint32_t strip, std::uint8_t* into, std::size_t bytes) {
  HelperHandle& h = *(*static_cast<HelperHandles*>(context))[static_cast<std::size_t>(helper)];
  const tmsize_t got = TIFFReadEncodedStrip(h.tiff.get(), strip, into, static_cast<tmsize_t>(bytes));
  return got == static_cast<tmsize_t>(bytes) && helperHeardNothing(h);
}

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

// A band of ink rows into RGB on `threads` threads, this one among them:
// the conversion, not the decoding, is most of an ink page's reading (about
// 20 MP/s a core), and its transform may run on several threads at once.
void convertInkBand(const Layout& l, RowColour& colour, const std::uint8_t* band, std::size_t rowBytes,
                    std::uint8_t* out, std::size_t stride, std::uint32_t rows, int threads) {
  std::atomic<std::uint32_t> next{0};
  const auto convertRows = [&](int) {
    for (std::uint32_t r = next.fetch_add(1); r < rows; r = next.fetch_add(1))
      convertDevice(RowKind::Cmyk, l, colour, band + r * rowBytes, out + rowOffset(stride, r), l.width);
  };
  const auto helpers = static_cast<std::size_t>(std::min<std::int64_t>(threads - 1, std::int64_t{rows} / 4));
  std::vector<std::thread> started = startHelpers(helpers, convertRows);
  convertRows(-1);
  stopHelpers(started);
}

// Ink rows decoded in order on this thread, a band of about a megapixel at a
// time, each band then converted on the page's threads; memory grows by bands.
bool readInkBands(TIFF* tiff, const Layout& l, const RowProgress& progress, const TiffComplaint& complaint,
                  RowColour& colour, std::size_t stride, ImageFile& image, ReadState& state) {
  const auto rowBytes = static_cast<std::size_t>(TIFFScanlineSize64(tiff));
  const std::uint32_t bandRows = std::min(
      l.height, std::max<std::uint32_t>(kRowBand, (std::uint32_t{1} << 20) / std::max<std::uint32_t>(1, l.width)));
  std::vector<std::uint8_t> band;
  if (!allocateItems(band, rowBytes * bandRows))
    return !(state.ranOut = true);  // fits: a band's rows are rows of the page
  for (std::uint32_t first = 0; first < l.height; first += bandRows) {
    const std::uint32_t rows = std::min(bandRows, l.height - first);
    if (!growPixels(image.pixels, rowOffset(stride, first + rows), state.needed, state.dataBytes))
      return !(state.ranOut = true);
    for (std::uint32_t r = 0; r < rows; ++r)
      if (TIFFReadScanline(tiff, band.data() + r * rowBytes, first + r, 0) < 0 || dataRanOut(complaint)) return false;
    convertInkBand(l, colour, band.data(), rowBytes, image.pixels.data() + rowOffset(stride, first), stride, rows,
                   state.threads);
    if (!rowsMayGoOn(progress, first + rows, l.height, l.height)) return !(state.stopped = true);
  }
  return true;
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
  if (kind == RowKind::Cmyk && state.threads > 1)
    return readInkBands(tiff, l, progress, complaint, colour, stride, image, state);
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

}  // namespace tiff_reading
