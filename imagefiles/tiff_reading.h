// The TIFF reader's parts, shared by its files: libtiff's stream over the
// input and its complaints (tiff_stream.cpp), a page's layout and the checks
// before any pixel memory (tiff_layout.cpp), the row readers with the strips
// on helper threads (tiff_row_readers.cpp), the tile readers
// (tiff_tile_readers.cpp), the colour of rows: palettes, inks, L*a*b* and
// alpha (tiff_colour_rows.cpp), and libtiff's RGBA path (tiff_rgba.cpp); the
// page source that puts them together is tiff_file.cpp. Internal to the TIFF
// reader. Any thread, one at a time for one handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <tiffio.h>

#include "colour/device_colour.h"
#include "imagefiles/image_files.h"
#include "imagefiles/input_file.h"
#include "imagefiles/tiff_file.h"
#include "imagefiles/tiff_strip_reader.h"

namespace tiff_reading {

// libtiff's handlers and the stream over the input (tiff_stream.cpp).
// libtiff's first complaint about one open file, kept for the refusal's line,
// and the first tag whose data it could not read.
struct TiffComplaint {
  char message[256] = "";
  char warning[256] = "";    // the first warning, for a decoder that says why it stopped only so
  char dataEnded[256] = "";  // the first warning that a decoder's data ended early
  char unreadTag[64] = "";
};

// libtiff reads the input's one descriptor by offset, never mapped: a file cut
// while it is read gives a short read, not a fault. Its position is its own.
struct TiffStream {
  const InputFile* file = nullptr;
  std::uint64_t at = 0;
};

// libtiff's process-wide handlers off: each open file has its own (openForReading).
void silence();
// A handle over `stream`'s file, its complaints into `complaint`; null when libtiff refuses it.
Tiff openForReading(TiffStream& stream, const std::string& path, TiffComplaint& complaint);

// A page's layout and its checks (tiff_layout.cpp).
struct Layout {
  std::uint32_t width = 0, height = 0;
  std::uint16_t samples = 1, bits = 8, photometric = 0, planar = PLANARCONFIG_CONTIG, sampleFormat = SAMPLEFORMAT_UINT;
  std::uint16_t extraCount = 0;
  std::uint16_t firstExtra = EXTRASAMPLE_UNSPECIFIED;  // what the first extra sample is: alpha of either kind, or other
  std::uint16_t inkSet = INKSET_CMYK;
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  bool keepsSixteen = false;  // 16-bit grey or RGB read as it is stored, not narrowed to 8 bits
};

// The bytes of one sample as read into the picture.
inline std::size_t sampleBytes(const Layout& l) { return l.keepsSixteen ? 2 : 1; }

Layout readLayout(TIFF* tiff);
// Grey or RGB, 8 or 16 bits, one plane, at most one extra (alpha) sample: read line by line as stored.
bool hasPlainSamples(const Layout& l);
bool isPlain(const Layout& l);
// A page's declared size against the pixel limit and the data present, before any pixel memory.
bool acceptTiffPage(TIFF* tiff, const Layout& l, const std::string& path, const ReadOptions& options,
                    std::uint64_t fileBytes, std::uint64_t& held, bool& bounded, std::string& error);
// JPEG's YCbCr and SGILog pages as the bytes libtiff's codecs give when asked.
void decodeJpegAsRgb(TIFF* tiff, Layout& l);
void decodeLogAsBytes(TIFF* tiff, Layout& l);

// How a reader ended when it did not finish: the caller's stop, or memory.
struct ReadState {
  std::uint64_t dataBytes = 0;  // what the strips or tiles hold, shared bytes once
  bool densityChecked = false;  // against the compression's densest coding
  bool stopped = false;
  bool ranOut = false;
  bool starved = false;      // too little data for the RGBA path's picture
  std::size_t needed = 0;    // the pixels' bytes, for the out-of-memory line
  int threads = 1;           // that may decode strips
  bool sixteenBits = false;  // the caller takes 16-bit samples
  // The tile that failed, from 1 (0: none), and the grid it belongs to, for the refusal's line:
  // libtiff names only the scanline inside the tile.
  std::uint32_t badTileRow = 0, badTileColumn = 0, tileRows = 0, tileColumns = 0;
};

// Notes the tile at pixel (x, y) of tiles `tileW` x `tileH` in a page `width` x `height` as the one that failed.
inline void noteBadTile(ReadState& state, std::uint32_t x, std::uint32_t y, std::uint32_t tileW, std::uint32_t tileH,
                        std::uint32_t width, std::uint32_t height) {
  state.badTileRow = y / tileH + 1;
  state.badTileColumn = x / tileW + 1;
  state.tileRows = height / tileH + (height % tileH != 0);
  state.tileColumns = width / tileW + (width % tileW != 0);
}

inline bool dataRanOut(const TiffComplaint& complaint) { return complaint.dataEnded[0] != '\0'; }

// The RGBA path holds the whole picture, and a tile is decoded whole, before a
// byte of it is known: for a compression without a densest coding of its own
// the data must be able to fill the buffer at this many bytes a byte (old-style
// JPEG at a bit a block and fax tiles at a bit a row come to half of it).
constexpr std::uint64_t kDensestWhole = 16384;
constexpr std::uint64_t kSmallBuffer = std::uint64_t{64} << 20;

inline bool couldFill(std::uint64_t bufferBytes, const ReadState& state) {
  return state.densityChecked || bufferBytes <= kSmallBuffer || bufferBytes / kDensestWhole <= state.dataBytes;
}

// Helper threads' handles (tiff_row_readers.cpp), for strips and rows of tiles.
// A handle of a helper thread's own over the same input, at the same page,
// and for a tiled page the tile it decodes into.
struct HelperHandle {
  TiffStream stream;
  TiffComplaint complaint;
  Tiff tiff;
  std::vector<std::uint8_t> tile;
};
using HelperHandles = std::vector<std::unique_ptr<HelperHandle>>;

inline bool helperHeardNothing(const HelperHandle& h) {
  return h.complaint.message[0] == '\0' && !dataRanOut(h.complaint);
}

// Plain strips or tiles in a compression are decoded a strip or a row of tiles
// at a time, one helper a processor. A helper takes a strip's buffer before its
// data says what it holds, so only strips and tiles of real files' sizes go to
// helpers: a forged one of hundreds of megabytes is read as its data really decodes.
constexpr std::uint64_t kLargestHelperStrip = std::uint64_t{4} << 20;
bool compressedByCodec(TIFF* tiff);
// Up to `threads` handles of the page (fewer when one cannot be opened).
HelperHandles openHelpers(TIFF* tiff, int threads);
StripPlan helperPlan(std::uint32_t units, std::uint32_t rowsPerUnit, const Layout& l, std::size_t stride,
                     const ReadState& state);

// The colour of rows (tiff_colour_rows.cpp).
// The layouts read row by row as they decode, each into 8-bit samples: plain
// grey or RGB as stored; grey of 1, 2 or 4 bits (bilevel, fax) or with white
// at zero as 8-bit grey; palettes of up to 8 bits as RGB; CMYK and L*a*b* of 8
// or 16 bits into sRGB; plain samples stored a plane at a time, plane after plane,
// and inks or L*a*b* so stored (gathered whole, then converted).
enum class RowKind { None, Plain, Grey, Cmyk, Lab, Palette, Planes, DevicePlanes };
// Inks or L*a*b*, however their samples are arranged; None for anything else.
RowKind deviceKindOf(const Layout& l);
RowKind rowKindOf(const Layout& l);
int channelsOf(RowKind kind, const Layout& l);
// A palette's colours at 8 bits. Its entries are 16-bit, but some writers put
// 8-bit values in them; when none is above 255 they are taken as such, as
// libtiff's RGBA reader does.
struct Palette {
  std::uint8_t rgb[256][3] = {};
};

bool readPalette(TIFF* tiff, const Layout& l, Palette& palette);
// How ink and L*a*b* rows become sRGB: through Little CMS, or (CMYK when no
// profile can be had) by libtiff's formula.
struct RowColour {
  DeviceConversion device;
  bool throughProfile = false;
  std::vector<double> lab;  // one row's L*a*b*, as the conversion takes it
};

// The conversion for a page of inks or L*a*b*; what it could not use is named in `image`'s notices.
bool prepareRowColour(TIFF* tiff, RowKind kind, const Layout& l, RowColour& colour, ImageFile& image);
// `count` pixels of inks or L*a*b* (a row, or a tile's row) into RGB, and the alpha.
void convertDevice(RowKind kind, const Layout& l, RowColour& colour, const std::uint8_t* in, std::uint8_t* out,
                   std::size_t count);
void convertRow(RowKind kind, const Layout& l, const Palette& palette, RowColour& colour, const std::uint8_t* in,
                std::uint8_t* out);
// One plane's row into its place among the picture's interleaved samples.
void placePlaneRow(const Layout& l, std::uint16_t plane, const std::uint8_t* in, std::uint8_t* out);
// Colour stored premultiplied by its alpha taken apart from it (and all of the RGBA path's).
void takeAlphaApart(const Layout& l, bool throughRgba, ImageFile& image);

// The readers: false with `state` saying why where it is not the file's fault.
bool readRows(TIFF* tiff, const Layout& l, RowKind kind, const RowProgress& progress, const TiffComplaint& complaint,
              ImageFile& image, ReadState& state);
bool readDevicePlanes(TIFF* tiff, const Layout& l, const RowProgress& progress, const TiffComplaint& complaint,
                      ImageFile& image, ReadState& state);
bool readPlainTiles(TIFF* tiff, const Layout& l, const RowProgress& progress, const TiffComplaint& complaint,
                    ImageFile& image, ReadState& state);
bool readDeviceTiles(TIFF* tiff, const Layout& l, RowKind kind, const RowProgress& progress,
                     const TiffComplaint& complaint, ImageFile& image, ReadState& state);
// libtiff's RGBA path (tiff_rgba.cpp).
bool isGrey(const Layout& l);
void narrowToGrey(ImageFile& image);
bool readThroughRgba(TIFF* tiff, const Layout& l, ImageFile& image, ReadState& state);

}  // namespace tiff_reading
