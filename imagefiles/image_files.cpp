// Image files by kind (see image_files.h): the kind is sniffed from the first
// bytes, then the file goes to its format's reader.
#include "imagefiles/image_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>

#include "hostkit/checked_size.h"
#include "imagefiles/file_names.h"
#include "imagefiles/file_support.h"
#include "imagefiles/heif_module.h"
#include "imagefiles/image_source.h"
#include "imagefiles/input_file.h"
#include "imagefiles/jpeg_file.h"
#include "imagefiles/jxl_module.h"
#include "imagefiles/png_file.h"
#include "imagefiles/tiff_file.h"
#include "imagefiles/webp_file.h"

namespace {

// Gets only what readImagePage has not already sent to a TIFF, WebP, HEIF or JPEG XL reader, so
// every kind other than PNG is read as JPEG. A new format needs its own branch in readImagePage,
// or it would end up in the JPEG reader.
bool readOpened(std::FILE* file, const std::string& path, ImageKind kind, const ReadOptions& options, ImageFile& image,
                std::string& error) {
  return kind == ImageKind::Png ? readPngFile(file, path, options, image, error)
                                : readJpegFile(file, path, options, image, error);
}

bool isHeif(ImageKind kind) { return kind == ImageKind::Heic || kind == ImageKind::Avif; }

// Must not be given a TIFF, which writeImageAs writes through the page calls; here it would fall
// through to the JPEG writer.
bool writeOpened(const std::string& path, ImageKind kind, const ImageFile& image, const WriteOptions& options,
                 std::string& error) {
  // The modules are looked up before the file is opened, because "wb" empties an existing file:
  // when the module is not to be had, whatever stood at the path is left as it was.
  const HeifModule* heif = isHeif(kind) ? heifModule(error) : nullptr;
  const JxlModule* jxl = kind == ImageKind::Jxl ? jxlModule(error) : nullptr;
  File file;
  if ((isHeif(kind) && !heif) || (kind == ImageKind::Jxl && !jxl) || !openFile(path, "wb", file, error)) return false;
  // Each module pointer is set only for its own kinds, so testing the pointer also tests the kind.
  bool ok = kind == ImageKind::Png    ? writePngFile(file.get(), path, image, options, error)
            : kind == ImageKind::Webp ? writeWebpFile(file.get(), path, image, options, error)
            : heif                    ? heif->write(file.get(), path, kind, image, options, error)
            : jxl                     ? jxl->write(file.get(), path, image, options, error)
                                      : writeJpegFile(file.get(), path, image, options, error);
  // Bytes may still sit in stdio's buffer after a writer succeeds, so a full disk may show only at
  // this flush; ferror also catches an earlier write that failed on the stream.
  if (ok && (std::fflush(file.get()) != 0 || std::ferror(file.get()))) {
    error = "cannot write " + quoted(path) + ": " + std::strerror(errno);
    ok = false;
  }
  return ok;
}

}  // namespace

// Each test first makes sure that enough bytes are there: four cover the JPEG and TIFF checks,
// while PNG needs 8 and WebP 12. A file cut shorter than its signature therefore falls through to
// the later tests rather than being read past its end.
ImageKind sniffImageBytes(const std::uint8_t* head, std::size_t got) {
  if (got < 4) return ImageKind::Unknown;
  static const unsigned char pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (got >= 8 && std::memcmp(head, pngSignature, sizeof pngSignature) == 0) return ImageKind::Png;
  if (head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return ImageKind::Jpeg;
  // Classic TIFF is version 42, BigTIFF 43.
  const bool little = head[0] == 'I' && head[1] == 'I' && head[3] == 0 && (head[2] == 42 || head[2] == 43);
  // The version is a 16-bit number in the file's own byte order, so 42 is stored as 42, 0 after
  // "II" but as 0, 42 after "MM".
  const bool big = head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43);
  if (little || big) return ImageKind::Tiff;
  // Bytes 4 to 7 hold the RIFF length, which differs from file to file, so they are skipped. The
  // name at byte 8 is needed because other formats, such as WAV, begin with "RIFF" too.
  if (got >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0) return ImageKind::Webp;
  bool avif = false;
  if (sniffHeif(head, got, avif)) return avif ? ImageKind::Avif : ImageKind::Heic;
  if (sniffJxl(head, got)) return ImageKind::Jxl;
  return ImageKind::Unknown;
}

ImageKind sniffInputKind(const InputFile& file) {
  // Twelve bytes reach the end of the WebP signature, the longest one compared in sniffImageBytes
  // itself. A failed read (a negative count) is passed on as no bytes, which gives Unknown.
  std::uint8_t head[12] = {};
  const long long got = readInputAt(file, 0, head, sizeof head);
  return sniffImageBytes(head, got > 0 ? static_cast<std::size_t>(got) : 0);
}

// Unknown also stands for a file that cannot be opened, since the reason is dropped; a caller that
// must tell the two apart has to open the file itself.
ImageKind sniffImageKind(const std::string& path) {
  InputFile file;
  std::string ignored;
  return openInputFile(path, file, ignored) ? sniffInputKind(file) : ImageKind::Unknown;
}

namespace {

struct ExtensionKind {
  const char* extension;  // lower-case, without the dot
  ImageKind kind;
};

// Every file name extension of the kinds read and written here, in the order messages name
// them, one a row: a new format adds its rows, and the output names, the folders taken with
// --recursive, the earlier outputs recognised and the hints that name a find command follow.
const ExtensionKind kExtensions[] = {
    {"png", ImageKind::Png},   {"jpg", ImageKind::Jpeg},  {"jpeg", ImageKind::Jpeg}, {"jpe", ImageKind::Jpeg},
    {"jfif", ImageKind::Jpeg}, {"tif", ImageKind::Tiff},  {"tiff", ImageKind::Tiff}, {"webp", ImageKind::Webp},
    {"heic", ImageKind::Heic}, {"heif", ImageKind::Heic}, {"avif", ImageKind::Avif}, {"jxl", ImageKind::Jxl},
};

}  // namespace

ImageKind kindForExtension(const std::string& path) {
  const std::string ext = lowerExtension(path);
  for (const ExtensionKind& row : kExtensions)
    if (ext == row.extension) return row.kind;
  return ImageKind::Unknown;
}

std::vector<std::string> imageExtensions() {
  std::vector<std::string> extensions;
  for (const ExtensionKind& row : kExtensions) extensions.push_back(row.extension);
  return extensions;
}

// The text is built once, on the first call, and kept in a static, so the returned pointer stays
// good until the program ends and the first call may come from several threads at once.
const char* knownExtensions() {
  static const std::string list = [] {
    const std::vector<std::string> extensions = imageExtensions();
    std::string text;
    // The first name gets a bare dot, the last " or ." and those between ", .", so png, jpg and
    // jxl alone would give ".png, .jpg or .jxl".
    for (std::size_t i = 0; i < extensions.size(); ++i)
      text += (i == 0 ? "." : i + 1 == extensions.size() ? " or ." : ", .") + extensions[i];
    return text;
  }();
  return list.c_str();
}

// The default takes in TIFF, HEIC, AVIF and Unknown: for these the function sets no bound below
// what a 32-bit side can express.
std::uint32_t largestSide(ImageKind kind) {
  switch (kind) {
    case ImageKind::Jpeg: return JPEG_MAX_DIMENSION;
    case ImageKind::Png: return PNG_UINT_31_MAX;
    case ImageKind::Webp: return WEBP_MAX_DIMENSION;
    case ImageKind::Jxl: return 1u << 30;  // the codestream's largest side
    default: return UINT32_MAX;
  }
}

bool kindHoldsAlpha(ImageKind kind) { return kind != ImageKind::Jpeg; }

// PNG has no case of its own but shares the default with Unknown, so an unset kind also yields
// "png". For the other kinds, kindForExtension maps the result back to the same kind.
const char* extensionOf(ImageKind kind) {
  switch (kind) {
    case ImageKind::Jpeg: return "jpg";
    case ImageKind::Tiff: return "tif";
    case ImageKind::Webp: return "webp";
    case ImageKind::Heic: return "heic";
    case ImageKind::Avif: return "avif";
    case ImageKind::Jxl: return "jxl";
    default: return "png";
  }
}

const char* kindName(ImageKind kind) {
  switch (kind) {
    case ImageKind::Jpeg: return "JPEG";
    case ImageKind::Tiff: return "TIFF";
    case ImageKind::Webp: return "WebP";
    case ImageKind::Heic: return "HEIC";
    case ImageKind::Avif: return "AVIF";
    case ImageKind::Jxl: return "JPEG XL";
    default: return "PNG";
  }
}

// Takes over the file and leaves it in `source`, even on failure: readImageFile relies on the kind
// being set by then, and the error text takes the name from source.file because `file` has been
// moved from. The kind has to be sniffed before that move.
bool openImageSource(InputFile file, ImageSource& source, std::string& error) {
  // Clears an earlier file's state, above all `tiff`: pageCountOf and readImagePage take a
  // non-null `tiff` to mean that the source is a TIFF.
  source = ImageSource();
  source.kind = sniffInputKind(file);
  source.file = std::move(file);
  switch (source.kind) {
    // PNG and JPEG count as opened whatever the walk finds; other faults in the file come out when
    // readImagePage decodes it.
    case ImageKind::Png: source.header = walkPng(source.file); return true;
    case ImageKind::Jpeg: source.header = walkJpeg(source.file); return true;
    case ImageKind::Tiff:
      if (!openTiffSource(source.file, source.tiff, error)) return false;
      // Pages may differ in size, so the largest one stands for the file.
      source.header.declaredPixels = tiffLargestPage(*source.tiff);
      return true;
    case ImageKind::Webp: source.header.declaredPixels = webpDeclaredPixels(source.file); return true;
    case ImageKind::Heic:
    case ImageKind::Avif: {
      const HeifModule* heif = heifModule(error);
      if (heif) source.header.declaredPixels = heif->declaredPixels(source.file);
      return heif != nullptr;
    }
    // Only the module's presence is checked here, and no pixel count is recorded for JPEG XL.
    case ImageKind::Jxl: return jxlModule(error) != nullptr;
    default: break;
  }
  error = quoted(source.file.name) + " is not a PNG, JPEG, TIFF, WebP, HEIC, AVIF or JPEG XL file";
  return false;
}

// Works on a duplicate because openImageSource consumes its file; the caller's `opened` stays its
// own.
bool openImageSourceOf(const InputFile& opened, ImageSource& source, std::string& error) {
  InputFile copy;
  if (!duplicateInputFile(opened, copy)) {
    error = "cannot read " + quoted(opened.name) + ": " + std::strerror(errno);
    return false;
  }
  return openImageSource(std::move(copy), source, error);
}

std::uint32_t pageCountOf(const ImageSource& source) { return source.tiff ? tiffPageCount(*source.tiff) : 1; }

std::uint64_t declaredPixelsOf(const ImageSource& source) { return source.header.declaredPixels; }

// Returns 0 also when the file cannot be opened as an image, so 0 means "not known" rather than an
// empty picture.
std::uint64_t declaredPixels(const InputFile& file) {
  ImageSource source;
  std::string ignored;
  return openImageSourceOf(file, source, ignored) ? declaredPixelsOf(source) : 0;
}

std::uint64_t declaredPixels(const std::string& path) {
  // A FIFO is refused on opening, which would otherwise block.
  InputFile input;
  ImageSource source;
  std::string ignored;
  if (!openInputFile(path, input, ignored)) return 0;
  return openImageSource(std::move(input), source, ignored) ? declaredPixelsOf(source) : 0;
}

// May be called again on the same source for another page of a TIFF; the image is reset first, so
// nothing of the previous page is left in it.
bool readImagePage(ImageSource& source, const ReadOptions& options, ImageFile& image, std::string& error) {
  image = ImageFile();
  // TIFF goes ahead of the page check below because it is the one kind here with pages beyond the
  // first.
  if (source.tiff) return readTiffPage(*source.tiff, options, image, error);
  const std::string& path = source.file.name;
  if (options.page > 0) {
    // Pages count from 0 in the options but from 1 in messages: page 1 of a PNG is refused as "no
    // page 2".
    error = quoted(path) + " has no page " + std::to_string(options.page + 1);
    return false;
  }
  if (source.kind == ImageKind::Webp) return readWebpFile(source.file, options, image, error);
  if (isHeif(source.kind)) {
    const HeifModule* heif = heifModule(error);
    return heif && heif->read(source.file, options, image, error);
  }
  if (source.kind == ImageKind::Jxl) {
    const JxlModule* jxl = jxlModule(error);
    return jxl && jxl->read(source.file, options, image, error);
  }
  // Only PNG and JPEG are left at this point; their readers take a stdio stream instead of the
  // InputFile.
  File file(openInputStream(source.file));
  if (!file) {
    error = "cannot read " + quoted(path) + ": " + std::strerror(errno);
    return false;
  }
  return readOpened(file.get(), path, source.kind, options, image, error);
}

bool readImageFile(const std::string& path, const ReadOptions& options, ImageFile& image, ImageKind& kind,
                   std::string& error) {
  image = ImageFile();
  InputFile file;
  ImageSource source;
  if (!openInputFile(path, file, error)) return false;
  const bool opened = openImageSource(std::move(file), source, error);
  // Set before the result is looked at, so the caller learns the sniffed kind even when opening
  // the image or reading it fails. When the file itself cannot be opened, `kind` is left
  // untouched.
  kind = source.kind;
  return opened && readImagePage(source, options, image, error);
}

bool readImageFile(const std::string& path, ImageFile& image, std::string& error) {
  ImageKind kind = ImageKind::Unknown;
  return readImageFile(path, ReadOptions(), image, kind, error);
}

bool writeImageFile(const std::string& path, const ImageFile& image, int quality, int threads, std::string& error) {
  const ImageKind kind = kindForExtension(path);
  if (kind == ImageKind::Unknown) {
    error = "cannot write " + quoted(path) + ": the name must end in " + knownExtensions();
    return false;
  }
  WriteOptions options;
  options.quality = quality;
  options.threads = threads;
  return writeImageAs(path, kind, image, options, error);
}

// The refusals come before any file is opened, so a refused call leaves an existing file at `path`
// alone.
bool writeImageAs(const std::string& path, ImageKind kind, const ImageFile& image, const WriteOptions& options,
                  std::string& error) {
  if (kind == ImageKind::Unknown) {
    error = "cannot write " + quoted(path) + ": no image kind chosen";
    return false;
  }
  // Two and four channels are the layouts with alpha. JPEG is the only kind kindHoldsAlpha turns
  // down, which is why the message can name it outright.
  if (!kindHoldsAlpha(kind) && (image.channels == 2 || image.channels == 4)) {
    error = "cannot write " + quoted(path) + ": JPEG holds no alpha channel";
    return false;
  }
  // A single TIFF picture takes the same route as a multi-page file, with a count of one; the
  // chain stops at the first step that fails, leaving that step's error.
  if (kind != ImageKind::Tiff) return writeOpened(path, kind, image, options, error);
  TiffPagesPtr pages;
  return startTiffPages(path, 1, options, pages, error) && writeTiffPage(*pages, image, error) &&
         finishTiffPages(*pages, error);
}

// The result says whether the kind is one handled here (WebP, HEIC, AVIF, JPEG XL), not whether
// metadata was found: it is true even when the module is absent and `blocks` stays as it was.
bool containerMetadataOf(const InputFile& input, std::size_t cap, MetadataBlocks& blocks,
                         std::vector<std::string>& notices) {
  const ImageKind kind = sniffInputKind(input);
  if (kind == ImageKind::Webp) readWebpMetadata(input, cap, blocks, notices);
  std::string why;
  const HeifModule* heif = isHeif(kind) ? heifModule(why) : nullptr;
  if (heif) heif->readMetadata(input, cap, blocks, notices);
  const JxlModule* jxl = kind == ImageKind::Jxl ? jxlModule(why) : nullptr;
  if (jxl) jxl->readMetadata(input, cap, blocks, notices);
  return kind == ImageKind::Webp || isHeif(kind) || kind == ImageKind::Jxl;
}

// Works in two ways: with `tiff` set, pages go to the open TIFF and `written` is not used;
// otherwise the single page is written whole by writeImageAs and `written` records that it was
// handed over.
struct PageWriter {
  std::string path;
  ImageKind kind = ImageKind::Unknown;
  WriteOptions options;
  std::uint32_t count = 0;
  std::uint32_t written = 0;
  TiffPagesPtr tiff;  // TIFF: the file open from the first page to the last
};

// Defined here, where PageWriter is a complete type, so that code seeing only the header's forward
// declaration can still hold and destroy a PageWriterPtr.
void PageWriterDeleter::operator()(PageWriter* writer) const { delete writer; }

PageWriterPtr startPageWriter(const std::string& path, ImageKind kind, std::uint32_t pages, const WriteOptions& options,
                              std::string& error) {
  if (kind == ImageKind::Unknown || pages == 0 || (kind != ImageKind::Tiff && pages > 1)) {
    error = "cannot write " + quoted(path) + ": " + (pages == 0 ? "no pages" : "no image kind for these pages");
    return nullptr;
  }
  PageWriterPtr writer(new PageWriter);
  writer->path = path;
  writer->kind = kind;
  writer->options = options;
  writer->count = pages;
  // Only a TIFF is opened at the start; for other kinds nothing is created on disk until
  // writeNextPage.
  if (kind == ImageKind::Tiff && !startTiffPages(path, pages, options, writer->tiff, error)) return nullptr;
  return writer;
}

bool writeNextPage(PageWriter& writer, const ImageFile& page, std::string& error) {
  if (writer.tiff) return writeTiffPage(*writer.tiff, page, error);
  if (writer.written > 0) {
    error = "cannot write " + quoted(writer.path) + ": it holds one page";
    return false;
  }
  // Counted before the write, so a failed attempt uses up the page: a second call is refused, and
  // finishPages looks only at the count. The caller must act on this call's own result.
  ++writer.written;
  return writeImageAs(writer.path, writer.kind, page, writer.options, error);
}

bool leaveOutPage(PageWriter& writer) { return writer.tiff && leaveOutTiffPage(*writer.tiff); }

bool finishPages(PageWriter& writer, std::string& error) {
  if (writer.tiff) return finishTiffPages(*writer.tiff, error);
  if (writer.written == writer.count) return true;
  error = "cannot write " + quoted(writer.path) + ": no pages";
  return false;
}

// The factors are widened before multiplying, so that a wide row is not computed in 32 bits. A row
// of 1000 RGB pixels at 16 bits takes 1000 x 3 x 2 = 6000 bytes.
std::size_t rowBytesOf(const ImageFile& image) {
  return static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.channels) *
         static_cast<std::size_t>(image.bitDepth / 8);
}

// `pixels` wins over `rows` when both are set. The returned row may lie in `scratch`, so it must
// be used before the same scratch is passed in again. `y` is not checked against the height.
const std::uint8_t* rowToWrite(const ImageFile& image, std::uint32_t y, std::uint8_t* scratch) {
  if (image.pixels.empty() && image.rows.row) return image.rows.row(image.rows.context, y, scratch);
  return image.pixels.data() + rowOffset(rowBytesOf(image), y);
}

// `leftOut` and `rows` are not carried over: the new image has its own pixels and must not draw
// rows from the old one's source.
ImageFile blankLike(const ImageFile& image, int channels, int bitDepth) {
  ImageFile out;
  out.bitDepth = bitDepth;
  out.width = image.width;
  out.height = image.height;
  out.channels = channels;
  out.sourceBitDepth = image.sourceBitDepth;
  out.iccProfile = image.iccProfile;
  out.iccName = image.iccName;
  out.dpiX = image.dpiX;
  out.dpiY = image.dpiY;
  out.storage = image.storage;
  out.pngColour = image.pngColour;
  out.alphaAssociated = image.alphaAssociated;
  out.pageTags = image.pageTags;
  // Going from 8-bit grey to 16-bit RGB with alpha needs eight times the bytes, which may not fit;
  // that is thrown as bad_alloc, the same as when the resize below runs out of memory.
  std::size_t bytes = 0;
  // The image exists, so its own size fits; a wider layout is checked.
  if (!pixelBufferBytes(image.width, image.height, channels * (bitDepth / 8), bytes)) throw std::bad_alloc();
  out.pixels.resize(bytes);
  return out;
}

// Needs 8-bit samples held in `pixels`: it steps one byte per sample and does not ask `rows`.
ImageFile toRgb(const ImageFile& image) {
  ImageFile out = blankLike(image, 3);
  const std::size_t pixels = out.pixels.size() / 3;
  // Grey with alpha has one colour sample, so 90, 255 becomes 90, 90, 90, while 10, 20, 30, 128
  // becomes 10, 20, 30. The alpha byte is passed over by stepping `channels` bytes per pixel.
  const int colourSamples = image.channels >= 3 ? 3 : 1;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* in = image.pixels.data() + i * image.channels;
    for (int c = 0; c < 3; ++c) out.pixels[i * 3 + c] = in[colourSamples == 3 ? c : 0];
  }
  return out;
}
