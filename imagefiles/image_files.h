// Image files for the host side: PNG, JPEG, TIFF, WebP, HEIC and AVIF in and out, for the `host`
// Lua module and the quenta command. The kind is told by content on input and
// by extension (or the caller) on output. The Windows build has no image files:
// there only the ImageFile type is used (bitmaps from bytes, the sample page).
// Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// How the file stored its pixels, so that an output of the same kind stores them
// alike. Zero leaves the choice to the writer.
struct StorageHints {
  std::uint16_t tiffCompression = 0;  // a libtiff COMPRESSION_* code
  std::uint32_t tileWidth = 0;        // TIFF tiles; 0: strips
  std::uint32_t tileHeight = 0;
  std::uint32_t rowsPerStrip = 0;  // TIFF strips' rows; 0: the writer's choice
  int chromaH = 0;                 // JPEG luma sampling factors (2 x 2 is 4:2:0, 1 x 1 is 4:4:4)
  int chromaV = 0;
  bool lossless = false;  // WebP: the file was coded losslessly
};

// A PNG text chunk as the file said it.
struct TextChunk {
  std::string key;
  std::string text;  // UTF-8 for iTXt, Latin-1 otherwise
  bool compressed = false;
  bool international = false;  // iTXt, with the two fields below
  std::string language;
  std::string translatedKey;
};

// PNG's colour chunks: what gamma-aware viewers use when there is no ICC profile.
struct PngColour {
  bool hasGamma = false;
  double gamma = 0;
  bool hasChromaticities = false;
  double chromaticities[8] = {};  // white x, y, red x, y, green x, y, blue x, y
  int srgbIntent = -1;            // -1: no sRGB chunk
  bool hasBackground = false;     // bKGD, as the 8-bit samples the pixels are read in
  std::uint8_t background[3] = {};
  // The pixels' shape alone, x to y (a pHYs of no unit, a TIFF's resolution of
  // ResolutionUnit "none"), where no resolution is known; 0 when none.
  std::uint32_t aspect[2] = {};
  bool hasTime = false;  // tIME, the picture's last change as the file says it (UTC)
  std::uint16_t year = 0;
  std::uint8_t monthDayHourMinuteSecond[5] = {};
  std::vector<TextChunk> texts;
  // The Description chunk as the file had it (the metadata's comment, which a
  // PNG output writes alike: tEXt stays tEXt, iTXt keeps its language); no key when none.
  TextChunk description;
};

// Rows a writer takes from its caller in place of an image's `pixels`: row
// `y`, width x channels bytes, either in the caller's own memory or put into
// `scratch` (as many bytes, the writer's). Writers may ask from several
// threads at once and in any order, so the function only reads what it shares.
struct RowSource {
  const std::uint8_t* (*row)(const void* context, std::uint32_t y, std::uint8_t* scratch) = nullptr;
  const void* context = nullptr;
};

struct TiffTag;

struct ImageFile {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 3;                  // 1 grey, 2 grey + alpha, 3 RGB, 4 RGB + alpha
  int sourceBitDepth = 8;            // depth in the file
  int bitDepth = 8;                  // of the samples in `pixels`: 8, or 16 (native-endian, 2 bytes each)
  std::vector<std::uint8_t> pixels;  // rows packed, samples interleaved
  std::vector<std::uint8_t> iccProfile;
  std::string iccName;               // the profile's name where the file gives one (a PNG's iCCP)
  std::vector<std::string> leftOut;  // what the reader did not take from the file, each as its notice says it
  double dpiX = 0;                   // 0 when the file does not say
  double dpiY = 0;
  StorageHints storage;
  PngColour pngColour;
  // The file stored its colour premultiplied by the alpha (TIFF's associated
  // alpha): `pixels` hold it apart from the alpha, and a TIFF output stores it
  // premultiplied again, so tagged.
  bool alphaAssociated = false;
  RowSource rows;  // for writing: when set, the rows come from it and `pixels` stays empty
  // A TIFF page's own description (PageName, Artist, DateTime...), which the
  // TIFF writer gives the pages after the first; the first page's is in the
  // file's metadata.
  std::vector<TiffTag> pageTags;
};

// A tag the TIFF writer sets itself, with values as numbers (any numeric type)
// or bytes (ASCII, BYTE, UNDEFINED); libtiff's own definition of the tag says
// how it is stored, so an unknown tag is left out.
struct TiffTag {
  std::uint16_t tag = 0;
  std::string name;  // as the metadata calls it, for the notice when it is left out
  std::vector<double> numbers;
  std::vector<std::uint8_t> bytes;
  // A RATIONAL or SRATIONAL tag's numerators and denominators as the input
  // stored them (signed ones as their bits): libtiff sets rationals from
  // floating point, so the writer puts these back over what it wrote.
  std::vector<std::uint32_t> rationals;
};

// File-wide metadata the TIFF writer puts on the first page: its own tags
// (Make, Artist...), the EXIF and GPS directories, XMP and IPTC.
struct TiffMetadata {
  std::vector<TiffTag> imageTags;
  std::vector<TiffTag> exifTags;
  std::vector<TiffTag> gpsTags;
  std::vector<TiffTag> interopTags;  // EXIF's interoperability directory
  std::vector<std::uint8_t> xmp;
  std::vector<std::uint8_t> iptc;
};

// Metadata a PNG, JPEG or WebP writer puts beside the pixels in the same pass, each
// block encoded already by the caller; an empty block is not written.
struct MetadataBlocks {
  std::vector<std::uint8_t> exif;                      // a TIFF structure: what follows JPEG's "Exif\0\0", a PNG's eXIf
  std::vector<std::uint8_t> photoshop;                 // Photoshop's image resources (8BIM) holding the IPTC
  std::string xmp;                                     // the packet
  std::vector<std::vector<std::uint8_t>> extendedXmp;  // JPEG: each extended XMP segment after its signature
  std::string comment;
  std::string software;  // the program that wrote the file: a PNG's Software text (a JPEG's is in its EXIF)
  // The reader turned the pixels as the file's own transformations say (HEIF):
  // EXIF's orientation no longer applies to them.
  bool pixelsUpright = false;
};

enum class ImageKind { Unknown, Png, Jpeg, Tiff, Webp, Heic, Avif, Jxl };

// Progress of a reader or writer, called on the calling thread between bands
// of rows. Returning false stops the work: the call fails and says it was
// stopped. An empty one (no function) is never called.
struct RowProgress {
  bool (*report)(void* context, std::uint32_t rowsDone, std::uint32_t rowsTotal) = nullptr;
  void* context = nullptr;
};

// Where a reader may put a picture's rows in place of its `pixels`, so that
// they are decoded straight into the caller's memory (a host bitmap): asked,
// band by band once the header has been read and checked, for the memory of
// rows [first, first + count), each rowBytesOf(image) long and `*stride`
// apart (null: there is none, and the read fails as out of memory), and told
// when they are filled. Only a picture the sink `takes` (by its description)
// and whose file likely holds all of it is sunk so (a starved one still grows
// as it decodes); the JPEG and PNG (not interlaced) readers take a sink, TIFF
// not yet: the caller tells by `pixels` which way the rows went. Called on the
// reading thread; none may throw.
struct RowSink {
  bool (*takes)(void* context, const ImageFile& image) noexcept = nullptr;
  std::uint8_t* (*rows)(void* context, const ImageFile& image, std::uint32_t first, std::uint32_t count,
                        std::size_t* stride) noexcept = nullptr;
  void (*filled)(void* context, const ImageFile& image, std::uint32_t first, std::uint32_t count) noexcept = nullptr;
  void* context = nullptr;
};

// Defaults that let the largest real scans through (A0 at 600 dpi is 560
// megapixels) and refuse files whose header alone would cost gigabytes.
constexpr std::uint64_t kDefaultMaxPixels = 600000000;
constexpr std::size_t kDefaultMaxAncillaryBytes = std::size_t{32} << 20;

struct ReadOptions {
  RowProgress progress;
  // Width x height a file (each page of it) may declare; a larger one is refused from its header.
  std::uint64_t maxPixels = kDefaultMaxPixels;
  // Bytes any one piece of ancillary data (a text chunk, a profile, a metadata segment) may take.
  std::size_t maxAncillaryBytes = kDefaultMaxAncillaryBytes;
  // How the user raises maxPixels (e.g. a command's option), named in the refusal; empty names none.
  std::string limitOption;
  std::uint32_t page = 0;  // which page of a multi-page file (TIFF), from 0
  // The largest width or height the caller's output holds (0: no limit but the
  // pixels'), refused from the header; `largestSideOf` names that output ("a JPEG").
  std::uint32_t largestSide = 0;
  std::string largestSideOf;
  int threads = 1;  // TIFF: threads that decode its strips; 1 decodes on the calling thread
  RowSink sink;     // none: the rows go into the image's `pixels`
  // A PNG or TIFF of 16 bits a sample keeps them (bitDepth 16); otherwise
  // every picture is read in 8 bits, a 16-bit sample as its high byte.
  bool sixteenBits = false;
};

struct WriteOptions {
  int quality = 92;           // JPEG, lossy WebP, HEIC and AVIF, 1..100
  bool qualityGiven = false;  // the caller chose `quality`: a lossless input is not kept lossless then
  bool lossless = false;      // WebP, HEIC and AVIF: coded losslessly, whatever `quality` says
  int pngCompression = -1;    // PNG's zlib level, 0..9; -1 the writer's own default
  RowProgress progress;
  const TiffMetadata* tiffMetadata = nullptr;  // TIFF only; null writes none
  const MetadataBlocks* metadata = nullptr;    // every kind but TIFF; null writes none
  int threads = 1;  // TIFF and large PNG: threads that compress the strips, tiles or bands; 1 the calling thread alone
  std::vector<std::string>* leftOut = nullptr;  // where the writer names what it could not hold; may be null
};

// The kind by the file's first bytes; Unknown for anything else.
ImageKind sniffImageKind(const std::string& path);
// The kind the first bytes of a file say (8 are enough); Unknown for anything else.
ImageKind sniffImageBytes(const std::uint8_t* head, std::size_t size);
// The kind an output path asks for by its extension (case-insensitive).
ImageKind kindForExtension(const std::string& path);
// The output names kindForExtension knows, for messages: ".png, .jpg, ... or .tiff".
const char* knownExtensions();
// The extensions kindForExtension knows, lower-case and without the dot ("png", "jpg", ...).
std::vector<std::string> imageExtensions();
// The largest width or height a kind holds: JPEG's 65500, PNG's 2^31 - 1, TIFF's 2^32 - 1.
std::uint32_t largestSide(ImageKind kind);
// Whether the kind holds an alpha channel.
bool kindHoldsAlpha(ImageKind kind);
// The usual extension of a kind, without the dot.
const char* extensionOf(ImageKind kind);
// The kind as messages name it: "PNG", "JPEG", "TIFF", "WebP", "HEIC", "AVIF", "JPEG XL".
const char* kindName(ImageKind kind);

// Reads any supported file and says which kind it was; `error` names the file
// and says why it cannot be had.
bool readImageFile(const std::string& path, const ReadOptions& options, ImageFile& image, ImageKind& kind,
                   std::string& error);
bool readImageFile(const std::string& path, ImageFile& image, std::string& error);
// Writes by the path's extension; JPEG at `quality` (1..100).
// Large PNG and TIFF are compressed on `threads` threads.
bool writeImageFile(const std::string& path, const ImageFile& image, int quality, int threads, std::string& error);
// Writes as `kind` whatever the path is called: temporary files keep no extension.
bool writeImageAs(const std::string& path, ImageKind kind, const ImageFile& image, const WriteOptions& options,
                  std::string& error);

// Whether an ICC profile is sound: its header, its declared length and its
// tag table as libpng checks them (libpng refuses what the others would copy
// blindly), and its colour space against the pixels unless they may be any.
// `why` says what is wrong, in libpng's words.
enum class ProfileUse { GreyPixels, ColourPixels, AnyPixels };
bool iccProfileSound(const std::vector<std::uint8_t>& profile, ProfileUse use, std::string& why);
// Pages written one at a time as they are done, so that none is held after it
// is written: a TIFF takes any number, PNG and JPEG one. The options (and what
// they point to) must outlive the writer; its progress counts each page's rows.
struct PageWriter;
struct PageWriterDeleter {
  void operator()(PageWriter* writer) const;
};
using PageWriterPtr = std::unique_ptr<PageWriter, PageWriterDeleter>;
// Starts `path` as `kind` for `pages` pages; null with `error` filled.
PageWriterPtr startPageWriter(const std::string& path, ImageKind kind, std::uint32_t pages, const WriteOptions& options,
                              std::string& error);
bool writeNextPage(PageWriter& writer, const ImageFile& page, std::string& error);
// One page fewer than startPageWriter was told (a TIFF's page that cannot be
// read): the pages written already get the new total. False when it would
// leave none, or the kind holds one page only.
bool leaveOutPage(PageWriter& writer);
// After the last page: the file complete on disk (not yet synced).
bool finishPages(PageWriter& writer, std::string& error);

// The bytes of one row of pixels: width x channels x the bytes of a sample.
std::size_t rowBytesOf(const ImageFile& image);
// Row `y` of an image being written: in its `pixels`, or from its `rows`
// (into `scratch`, rowBytesOf bytes, when the source has no row of its own).
const std::uint8_t* rowToWrite(const ImageFile& image, std::uint32_t y, std::uint8_t* scratch);

// An image of `channels` channels of `bitDepth` (8 or 16) and the same size and
// description (profile, resolution, storage, page tags), its pixels zero.
ImageFile blankLike(const ImageFile& image, int channels, int bitDepth = 8);
// The image as 8-bit RGB: grey is spread to three channels, alpha dropped.
ImageFile toRgb(const ImageFile& image);
