// TIFF reading (see tiff_file.h): the page source, which finds a file's pages
// and reads each through the reader's parts (tiff_reading.h); the writer is
// tiff_writer.cpp. Each call checks libtiff's return codes.
#include "imagefiles/tiff_file.h"

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <tiffio.h>

#include "colour/device_colour.h"
#include "hostkit/checked_size.h"
#include "imagefiles/file_names.h"
#include "imagefiles/file_support.h"
#include "imagefiles/tiff_float.h"
#include "imagefiles/tiff_reading.h"
#include "imagefiles/tiff_strip_reader.h"
#include "imagefiles/tiff_tags.h"

using namespace tiff_reading;

namespace {

// The row reader takes strips of every kind it knows and tiles of plain
// samples, inks and L*a*b*; libtiff's RGBA path the rest.
FloatLayout floatLayoutOf(const Layout& l) {
  return FloatLayout{l.width, l.height, l.samples, l.bits, l.extraCount, l.sampleFormat, l.planar};
}

// Floating point, signed or 32-bit samples, which a mapping brings to 16 bits.
bool isFloat(const Layout& l) { return readsMappedSamples(floatLayoutOf(l), l.photometric); }

bool readsByRows(TIFF* tiff, const Layout& l) {
  if (isFloat(l)) return true;
  const RowKind kind = rowKindOf(l);
  const bool tiles = kind == RowKind::Plain || kind == RowKind::Cmyk || kind == RowKind::Lab;
  return TIFFIsTiled(tiff) ? tiles : kind != RowKind::None;
}

bool readFloat(TIFF* tiff, const Layout& l, const RowProgress& progress, const TiffComplaint& complaint,
               ImageFile& image, ReadState& state) {
  FloatRead read;
  const FloatLayout layout = floatLayoutOf(l);
  const bool ok =
      readFloatPage(tiff, layout, state.sixteenBits, progress, complaint.dataEnded, state.dataBytes, image, read);
  state.stopped = read.stopped;
  state.ranOut = read.ranOut;
  state.needed = read.needed;
  return ok;
}

bool readPixels(TIFF* tiff, const Layout& l, const RowProgress& progress, const TiffComplaint& complaint,
                ImageFile& image, ReadState& state) {
  if (isFloat(l)) return readFloat(tiff, l, progress, complaint, image, state);
  if (!readsByRows(tiff, l)) {
    const bool ok = readThroughRgba(tiff, l, image, state) && !dataRanOut(complaint);
    if (ok && isGrey(l)) narrowToGrey(image);
    return ok;
  }
  const RowKind kind = rowKindOf(l);
  if (kind == RowKind::DevicePlanes) return readDevicePlanes(tiff, l, progress, complaint, image, state);
  if (TIFFIsTiled(tiff) && kind != RowKind::Plain)
    return readDeviceTiles(tiff, l, kind, progress, complaint, image, state);
  if (TIFFIsTiled(tiff)) {
    image.channels = l.samples;
    image.sourceBitDepth = l.bits;
    return readPlainTiles(tiff, l, progress, complaint, image, state);
  }
  return readRows(tiff, l, rowKindOf(l), progress, complaint, image, state);
}

// How this page was stored, for a TIFF output that stores it alike.
void readStorage(TIFF* tiff, ImageFile& image) {
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &image.storage.tiffCompression);
  if (!TIFFIsTiled(tiff)) {
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &image.storage.rowsPerStrip);
    return;
  }
  TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &image.storage.tileWidth);
  TIFFGetField(tiff, TIFFTAG_TILELENGTH, &image.storage.tileHeight);
}

// Reduced-resolution copies (thumbnails, previews) are not pages of their own.
bool isPage(TIFF* tiff) {
  std::uint32_t subfile = 0;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SUBFILETYPE, &subfile);
  return (subfile & FILETYPE_REDUCEDIMAGE) == 0;
}

// Thumbnails and previews in the pages' chain, and the images hung off the
// first page (SubIFDs), are named as they are left out.
void noteReducedCopies(TIFF* tiff, std::uint32_t inChain, ImageFile& image) {
  const std::string before = "show the picture before enhancement";
  if (inChain == 1)
    image.leftOut.push_back("its reduced-resolution copy (a thumbnail) is left out: it would " + before);
  if (inChain > 1)
    image.leftOut.push_back(std::to_string(inChain) +
                            " reduced-resolution copies (thumbnails) are left out: they would " + before);
  std::uint16_t subIfds = 0;
  void* offsets = nullptr;
  if (TIFFGetField(tiff, TIFFTAG_SUBIFD, &subIfds, &offsets) && subIfds > 0)
    image.leftOut.push_back(
        "the first page's " + std::to_string(subIfds) +
        (subIfds == 1 ? " SubIFD image (a preview, say) is" : " SubIFD images (previews, say) are") +
        " left out: only the pages are read");
}

void readExtras(TIFF* tiff, ImageFile& image) {
  readStorage(tiff, image);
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
  } else if (given && x > 0 && y > 0 && x < 1e6f && y < 1e6f) {
    // Only the pixels' shape: whole numbers as they are, fractions in thousandths.
    const bool whole = x == std::floor(x) && y == std::floor(y);
    image.pngColour.aspect[0] = static_cast<std::uint32_t>(std::lround(whole ? x : x * 1000));
    image.pngColour.aspect[1] = static_cast<std::uint32_t>(std::lround(whole ? y : y * 1000));
    if (image.pngColour.aspect[0] == 0 || image.pngColour.aspect[1] == 0) image.pngColour.aspect[0] = 0;
  }
}

}  // namespace

// Whether the header points at a first directory beyond the file's end: a file
// cut short. Classic TIFF (42) has a 4-byte offset at 4, BigTIFF (43) an 8-byte one at 8.
bool directoryPastEnd(const InputFile& file) {
  const std::uint64_t fileBytes = file.size;
  unsigned char head[16] = {};
  const long long read = readInputAt(file, 0, head, sizeof head);
  const std::size_t got = read < 0 ? 0 : static_cast<std::size_t>(read);
  const int version = head[2] + head[3];
  const std::size_t at = version == 43 ? 8 : 4, width = version == 43 ? 8 : 4;
  if ((version != 42 && version != 43) || got < at + width) return false;
  const bool little = head[0] == 'I';
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < width; ++i)
    offset |= std::uint64_t{head[little ? at + i : at + width - 1 - i]} << (8 * i);
  return offset >= fileBytes || fileBytes - offset < 2;
}

// Why libtiff cannot take the layout, or empty when it can.
std::string unsupportedLayout(TIFF* tiff, const Layout& l) {
  if (readsByRows(tiff, l)) return std::string();
  char why[1024] = "";
  return TIFFRGBAImageOK(tiff, why) ? std::string() : std::string(why);
}

std::string readFailure(const std::string& path, const ReadState& state, const TiffComplaint& complaint) {
  if (state.stopped) return stoppedWhile("reading", path);
  if (state.ranOut) return outOfMemory(path, state.needed);
  if (state.starved || std::strstr(complaint.message, "limit defined in open options"))
    return unreadable(
        path, "TIFF", ReadFault::Truncated,
        "its strips hold " + std::to_string(state.dataBytes) + " bytes, far too few for its declared size");
  // A tile is named by its place in the grid; libtiff's line counts rows inside it.
  const std::string tile = state.badTileRow == 0
                               ? std::string()
                               : "the tile in row " + std::to_string(state.badTileRow) + ", column " +
                                     std::to_string(state.badTileColumn) + " of " + std::to_string(state.tileRows) +
                                     " x " + std::to_string(state.tileColumns) + ": ";
  // Decoders that meet the end of their data say so with a warning only.
  if (dataRanOut(complaint)) return unreadable(path, "TIFF", ReadFault::Truncated, tile + complaint.dataEnded);
  if (complaint.message[0] == '\0') return unreadable(path, "TIFF", ReadFault::Damaged, tile + complaint.warning);
  // The RGBA path takes some layouts only to find that it has no converter for them.
  const bool unhandled = std::strstr(complaint.message, "an not handle") != nullptr;
  return unreadable(path, "TIFF", unhandled ? ReadFault::Unsupported : ReadFault::Damaged, tile + complaint.message);
}

// The file and stream come first: libtiff's handle reads through them until it
// is closed. The file is a duplicate of the input's descriptor (the same open
// file, not opened again), so the source stays put however its owner moves.
struct TiffSource {
  InputFile file;
  TiffStream stream;
  TiffComplaint complaint;
  Tiff tiff;
  std::vector<std::uint64_t> pages;  // each page's directory offset, in order
  std::uint64_t largestPage = 0;     // width x height
  std::uint32_t reducedCopies = 0;   // directories of the main chain that are thumbnails or previews
};

void TiffSourceDeleter::operator()(TiffSource* source) const { delete source; }

namespace {

// One walk of the main chain: every page's directory, so that reading a page
// goes straight to it. libtiff refuses a chain that loops, so this ends.
void findPages(TiffSource& source) {
  TIFF* tiff = source.tiff.get();
  do {
    if (!isPage(tiff)) {
      ++source.reducedCopies;
      continue;
    }
    source.pages.push_back(TIFFCurrentDirOffset(tiff));
    std::uint32_t width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    source.largestPage = std::max(source.largestPage, std::uint64_t{width} * height);
  } while (TIFFReadDirectory(tiff));
}

}  // namespace

bool openTiffSource(const InputFile& file, TiffSourcePtr& source, std::string& error) {
  silence();
  TiffSourcePtr opened(new TiffSource);
  if (!duplicateInputFile(file, opened->file)) {
    error = "cannot read " + quoted(file.name) + ": " + std::strerror(errno);
    return false;
  }
  opened->stream.file = &opened->file;
  opened->tiff = openForReading(opened->stream, file.name, opened->complaint);
  if (!opened->tiff) {
    error = directoryPastEnd(file)
                ? unreadable(file.name, "TIFF", ReadFault::Truncated, "its directory lies past the end of the file")
                : unreadable(file.name, "TIFF", ReadFault::Damaged, opened->complaint.message);
    return false;
  }
  findPages(*opened);
  source = std::move(opened);
  return true;
}

std::uint32_t tiffPageCount(const TiffSource& source) { return static_cast<std::uint32_t>(source.pages.size()); }

std::uint64_t tiffLargestPage(const TiffSource& source) { return source.largestPage; }

bool readTiffPage(TiffSource& source, const ReadOptions& options, ImageFile& image, std::string& error) {
  silence();
  image = ImageFile();
  const std::string& path = source.stream.file->name;
  const std::uint64_t fileBytes = source.stream.file->size;
  TIFF* tiff = source.tiff.get();
  source.complaint = TiffComplaint();  // the line names this page's first complaint
  if (options.page >= source.pages.size()) {
    error = quoted(path) + " has no page " + std::to_string(options.page + 1);
    return false;
  }
  if (!TIFFSetSubDirectory(tiff, source.pages[options.page])) {
    error = unreadable(path, "TIFF", ReadFault::Damaged, source.complaint.message);
    return false;
  }
  const TiffComplaint& complaint = source.complaint;
  if (complaint.unreadTag[0] != '\0') {
    error = unreadable(path, "TIFF", ReadFault::Truncated,
                       std::string("its ") + complaint.unreadTag + " lies past the end of the file");
    return false;
  }
  Layout l = readLayout(tiff);
  image.width = l.width;
  image.height = l.height;
  ReadState state;
  state.threads = options.threads;
  state.sixteenBits = options.sixteenBits;
  if (!acceptTiffPage(tiff, l, path, options, fileBytes, state.dataBytes, state.densityChecked, error)) return false;
  decodeJpegAsRgb(tiff, l);
  decodeLogAsBytes(tiff, l);
  const RowKind kind = rowKindOf(l);
  // Grey, RGB and their alpha as stored, by the row and tile readers (libtiff's RGBA path has 8 bits only).
  l.keepsSixteen = options.sixteenBits && l.bits == 16 && readsByRows(tiff, l) &&
                   (kind == RowKind::Plain || kind == RowKind::Planes || kind == RowKind::Grey);
  image.bitDepth = l.keepsSixteen ? 16 : 8;
  const std::string unsupported = unsupportedLayout(tiff, l);
  if (!unsupported.empty()) {
    error = unreadable(path, "TIFF", ReadFault::Unsupported, unsupported);
    return false;
  }
  image.pageTags = pageDescription(tiff);
  if (!readPixels(tiff, l, options.progress, complaint, image, state)) {
    error = readFailure(path, state, complaint);
    return false;
  }
  takeAlphaApart(l, !readsByRows(tiff, l), image);
  readExtras(tiff, image);
  if (options.page == 0) noteReducedCopies(tiff, source.reducedCopies, image);
  // Inks and L*a*b* come out as sRGB (or, without a CMYK profile, near it):
  // the page's own profile no longer says what the pixels are.
  const bool converted = l.photometric == PHOTOMETRIC_SEPARATED || l.photometric == PHOTOMETRIC_CIELAB ||
                         l.photometric == PHOTOMETRIC_ICCLAB || l.photometric == PHOTOMETRIC_ITULAB;
  if (converted) image.iccProfile = srgbProfile();
  return true;
}
