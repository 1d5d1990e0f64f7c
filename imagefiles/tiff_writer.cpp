// TIFF writing (see tiff_file.h): every page a complete directory of its own,
// with nothing in it but what this writer sets. Any thread.
#include <algorithm>
#include <cstring>
#include <memory>

#include "hostkit/checked_size.h"
#include "imagefiles/file_names.h"
#include "imagefiles/file_support.h"
#include "imagefiles/tiff_file.h"
#include "imagefiles/tiff_strips.h"
#include "imagefiles/tiff_tags.h"

namespace {

// The input's compression when it is lossless and holds 8-bit samples; Deflate otherwise
// (JPEG would lose the enhancement's detail, fax codings hold one bit a sample).
std::uint16_t compressionFor(const ImageFile& page) {
  const std::uint16_t wanted = page.storage.tiffCompression;
  switch (wanted) {
    case COMPRESSION_NONE:
    case COMPRESSION_LZW:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_LZMA:
    case COMPRESSION_ZSTD:
      // A codec can be left out when libtiff is built, so the input's own choice is kept only if
      // this build can encode it. A ZSTD page on a libtiff built without ZSTD leaves the switch
      // here and comes out as Deflate.
      if (TIFFIsCODECConfigured(wanted)) return wanted;
      break;
    default: break;
  }
  return COMPRESSION_ADOBE_DEFLATE;
}

// Of the codecs compressionFor can return, LZW, both Deflates, LZMA and ZSTD pass. The predictor
// stores each sample as its difference from the pixel to its left, so a grey row of 100, 101, 103
// becomes 100, 1, 2, which packs better.
bool takesPredictor(std::uint16_t compression) {
  return compression != COMPRESSION_NONE && compression != COMPRESSION_PACKBITS;
}

// TIFF wants tile sides in multiples of 16.
bool tiled(const ImageFile& page) {
  const std::uint32_t w = page.storage.tileWidth, h = page.storage.tileHeight;
  // Zero sides are ruled out first because 0 % 16 is 0 and would pass, and writeTiles steps by
  // these sides, so a zero would keep its loops from advancing. 256 x 256 gives tiles; 250 x 256
  // falls back to strips.
  return w > 0 && h > 0 && w % 16 == 0 && h % 16 == 0;
}

// The input's strips, or for another input strips of 16 to 64 rows, about
// 256 KiB: libtiff's default of 8 KiB is a row of a photograph, and every
// strip is a unit handed between the helpers that compress them.
std::uint32_t rowsPerStrip(const ImageFile& page) {
  const std::uint32_t height = std::max<std::uint32_t>(1, page.height);
  if (page.storage.rowsPerStrip > 0) return std::min(page.storage.rowsPerStrip, height);
  const std::size_t rowBytes = std::max<std::size_t>(1, rowBytesOf(page));  // the page exists: its rows fit
  const auto rows = static_cast<std::uint32_t>(std::clamp<std::size_t>((std::size_t{256} << 10) / rowBytes, 16, 64));
  return std::min(rows, height);
}

void setLayout(TIFF* t, const ImageFile& page) {
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, page.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, page.height);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, page.channels);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, page.bitDepth);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, page.channels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  const std::uint16_t compression = compressionFor(page);
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  if (takesPredictor(compression)) TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  if (tiled(page)) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, page.storage.tileWidth);
    TIFFSetField(t, TIFFTAG_TILELENGTH, page.storage.tileHeight);
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip(page));
  }
  if (page.channels == 2 || page.channels == 4) {
    const std::uint16_t extra[] = {
        static_cast<std::uint16_t>(page.alphaAssociated ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA)};
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
}

void setDescription(TIFF* t, const ImageFile& page, std::uint32_t index, std::uint32_t count) {
  if (!page.iccProfile.empty())
    TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(page.iccProfile.size()), page.iccProfile.data());
  if (page.dpiX > 0 && page.dpiY > 0) {
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(page.dpiX));
    TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(page.dpiY));
  } else if (page.pngColour.aspect[0] > 0 && page.pngColour.aspect[1] > 0) {
    // Only the pixels' shape: a resolution of no unit.
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_NONE);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(page.pngColour.aspect[0]));
    TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(page.pngColour.aspect[1]));
  }
  if (count > 1) {
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(t, TIFFTAG_PAGENUMBER, static_cast<int>(index), static_cast<int>(count));
  }
}

// The file-wide metadata of the first page: EXIF and GPS in directories of
// their own (written ahead, so this page's directory is started afresh), then
// the page's own tags, XMP and IPTC.
bool setMetadata(TIFF* t, const TiffMetadata& meta, std::vector<std::string>* leftOut) {
  std::uint64_t interop = 0, exif = 0, gps = 0;
  // The order is fixed by the offsets: the EXIF directory holds the interoperability directory's
  // offset, and the page holds those of EXIF and GPS. Each call that writes one also clears the
  // current directory, so no page tag may be set before all three are done.
  if (!writeInteropDirectory(t, meta.interopTags, interop, leftOut) ||
      !writeSideDirectory(t, meta.exifTags, false, exif, leftOut, interop) ||
      !writeSideDirectory(t, meta.gpsTags, true, gps, leftOut))
    return false;
  for (const TiffTag& tag : meta.imageTags) setOrName(t, tag, leftOut);
  if (exif) TIFFSetField(t, TIFFTAG_EXIFIFD, exif);
  if (gps) TIFFSetField(t, TIFFTAG_GPSIFD, gps);
  // XMP and IPTC as the bytes they are; libtiff's definitions say how they are stored.
  TiffTag packet;
  packet.tag = TIFFTAG_XMLPACKET;
  packet.bytes = meta.xmp;
  if (!packet.bytes.empty()) setTiffTag(t, packet);
  packet.tag = TIFFTAG_RICHTIFFIPTC;
  packet.bytes = meta.iptc;
  if (!packet.bytes.empty()) setTiffTag(t, packet);
  return true;
}

// Rows of all pages written so far, for the caller's progress; `stopped` says the caller asked to stop.
struct PageProgress {
  // A reference, so the caller's WriteOptions must outlive this struct.
  const RowProgress& progress;
  std::uint64_t rowsBefore;
  std::uint64_t rowsTotal;
  bool stopped;
};

bool mayGoOn(PageProgress& p, std::uint32_t rowsOfPage, std::uint32_t pageHeight) {
  const auto height = static_cast<std::uint32_t>(std::min<std::uint64_t>(p.rowsTotal, UINT32_MAX));
  // The last row of tiles can reach past the page: at height 1000 with tiles of 256, the fourth
  // call brings 1024 and is counted as 1000.
  const std::uint64_t done = p.rowsBefore + std::min(rowsOfPage, pageHeight);
  // Once set, `stopped` stays set, which lets writeTiffPage tell a requested stop from a failed
  // write.
  if (!rowsMayGoOn(p.progress, done, p.rowsTotal, height)) p.stopped = true;
  return !p.stopped;
}

bool writeStrips(TIFF* t, const ImageFile& page, PageProgress& progress) {
  const std::size_t stride = rowBytesOf(page);  // the page exists: its rows fit
  std::vector<std::uint8_t> line(stride);
  for (std::uint32_t y = 0; y < page.height; ++y) {
    // libtiff may change the row it is given (a predictor works in place): a copy, unless it is one already.
    const std::uint8_t* row = rowToWrite(page, y, line.data());
    if (row != line.data()) std::copy_n(row, stride, line.begin());
    premultiply(page, line.data(), page.width);
    if (TIFFWriteScanline(t, line.data(), y, 0) < 0) return false;
    if ((y + 1) % kRowBand == 0 && !mayGoOn(progress, y + 1, page.height)) return false;
  }
  return true;
}

bool writeTiles(TIFF* t, const ImageFile& page, PageProgress& progress) {
  // Every tile has the full size, even at the right and bottom edges, so one buffer serves them
  // all and fillTile pads what the page does not cover.
  std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize64(t))), line(rowBytesOf(page));
  for (std::uint32_t y = 0; y < page.height; y += page.storage.tileHeight) {
    for (std::uint32_t x = 0; x < page.width; x += page.storage.tileWidth) {
      fillTile(page, x, y, tile, line);
      if (TIFFWriteTile(t, tile.data(), x, y, 0, 0) < 0) return false;
    }
    if (!mayGoOn(progress, y + page.storage.tileHeight, page.height)) return false;
  }
  return true;
}

// On helper threads where there are strips or tiles enough; on this one otherwise.
bool writePixels(TIFF* t, const ImageFile& page, int threads, PageProgress& progress) {
  const bool inTiles = tiled(page);
  if (worthThreads(t, inTiles, threads)) {
    bool noThreads = false;
    // Runs on the calling thread, as RowsWritten promises, so `progress` needs no lock.
    const RowsWritten rowsWritten = [&](std::uint32_t rows) { return mayGoOn(progress, rows, page.height); };
    const bool ok = writeOnThreads(t, page, inTiles, setLayout, threads, rowsWritten, noThreads);
    // Only when no helper could start is the file still untouched and the page written below. Any
    // other failure is final, since strips may already be in the file.
    if (!noThreads) return ok;
  }
  return inTiles ? writeTiles(t, page, progress) : writeStrips(t, page, progress);
}

// `lastPage` is where the page before this one was written (0 for none).
bool writePage(TIFF* t, const ImageFile& page, std::uint32_t index, std::uint32_t count, const WriteOptions& options,
               PageProgress& progress, std::uint64_t& lastPage) {
  if (index == 0 && options.tiffMetadata && !setMetadata(t, *options.tiffMetadata, options.leftOut)) return false;
  if (index > 0)
    for (const TiffTag& tag : page.pageTags) setOrName(t, tag, options.leftOut);
  setLayout(t, page);
  setDescription(t, page, index, count);
  const bool ok = writePixels(t, page, options.threads, progress);
  progress.rowsBefore += page.height;
  if (!ok || !TIFFWriteDirectory(t)) return false;
  static const std::vector<TiffTag> kNone;
  const std::vector<TiffTag>& tags = index > 0              ? page.pageTags
                                     : options.tiffMetadata ? options.tiffMetadata->imageTags
                                                            : kNone;
  return putBackPageRationals(t, lastPage, tags);
}

}  // namespace

struct TiffPages {
  Tiff tiff;
  std::string path;
  WriteOptions options;
  std::uint32_t count = 0;
  std::uint32_t written = 0;
  bool pageLeftOut = false;    // the pages written so far say a larger total
  std::uint64_t lastPage = 0;  // where the last page written starts
};

void TiffPagesDeleter::operator()(TiffPages* pages) const { delete pages; }

bool startTiffPages(const std::string& path, std::uint32_t count, const WriteOptions& options, TiffPagesPtr& pages,
                    std::string& error) {
  // Both handlers are global to the process, so this silences libtiff for its other users too;
  // failures are reported through `error` instead.
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  TiffPagesPtr started(new TiffPages);
  // Mode "w" empties a file that already exists at the path.
  started->tiff.reset(TIFFOpen(path.c_str(), "w"));
  if (!started->tiff) {
    error = "cannot write " + quoted(path);
    return false;
  }
  started->path = path;
  started->options = options;
  started->count = count;
  // Handed over only once the file is open, so on failure the caller's `pages` is left as it was.
  pages = std::move(started);
  return true;
}

bool writeTiffPage(TiffPages& pages, const ImageFile& page, std::string& error) {
  const bool depthKnown = page.bitDepth == 8 || page.bitDepth == 16;
  if (page.channels < 1 || page.channels > 4 || !depthKnown || pages.written >= pages.count) {
    error = "cannot write " + quoted(pages.path) + ": a page has no usable layout";
    return false;
  }
  // Each page's own rows for the progress: the pages come one by one.
  PageProgress progress{pages.options.progress, 0, page.height, false};
  const bool ok =
      writePage(pages.tiff.get(), page, pages.written, pages.count, pages.options, progress, pages.lastPage);
  ++pages.written;
  if (!ok) error = progress.stopped ? stoppedWhile("writing", pages.path) : "cannot write " + quoted(pages.path);
  return ok;
}

bool leaveOutTiffPage(TiffPages& pages) {
  if (pages.count <= 1 || pages.count <= pages.written) return false;  // a TIFF holds at least one page
  --pages.count;
  pages.pageLeftOut = pages.pageLeftOut || pages.written > 0;
  return true;
}

bool finishTiffPages(TiffPages& pages, std::string& error) {
  if (pages.written != pages.count) {
    error = "cannot write " + quoted(pages.path) + ": " + std::to_string(pages.written) + " of " +
            std::to_string(pages.count) + " pages written";
    return false;
  }
  bool ok = TIFFFlush(pages.tiff.get()) == 1;
  if (ok && pages.pageLeftOut)
    ok = putBackPageCount(pages.tiff.get(), static_cast<std::uint16_t>(std::min<std::uint32_t>(pages.count, 65535)));
  pages.tiff.reset();
  if (!ok) error = "cannot write " + quoted(pages.path);
  return ok;
}
