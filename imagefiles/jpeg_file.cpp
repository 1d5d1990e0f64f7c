// JPEG files through libjpeg-turbo (see jpeg_file.h).
//
// libjpeg reports errors by longjmp. The reader and writer keep their C++
// objects in the caller's frame, above the setjmp, so a jump back to it skips
// no destructor.
#include "imagefiles/jpeg_file.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jerror.h>

#include "colour/device_colour.h"
#include "imagefiles/file_names.h"
#include "imagefiles/file_support.h"

namespace {

struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  ReadFault fault;
};

ReadFault faultOfError(int code) {
  switch (code) {
    case JERR_BAD_PRECISION:
    case JERR_NOT_COMPILED:
    case JERR_NOTIMPL:
    case JERR_CONVERSION_NOTIMPL:
    case JERR_ARITH_NOTIMPL:
    case JERR_CCIR601_NOTIMPL:
    case JERR_BAD_IN_COLORSPACE:
    case JERR_COMPONENT_COUNT:
    case JERR_SOF_UNSUPPORTED:  // lossless and hierarchical JPEG
      return ReadFault::Unsupported;
    case JERR_INPUT_EOF: return ReadFault::Truncated;
    case JERR_OUT_OF_MEMORY: return ReadFault::OutOfMemory;
    default: return ReadFault::Damaged;
  }
}

[[noreturn]] void jumpWith(j_common_ptr info, ReadFault fault) {
  auto* e = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, e->message);
  e->fault = fault;
  std::longjmp(e->jump, 1);
}

// A scan that meets the end-of-image marker was cut short; one that meets any
// other marker before its data is done has bytes in it that do not belong.
bool endOfImageHit(j_common_ptr info) {
  return info->is_decompressor && reinterpret_cast<j_decompress_ptr>(info)->unread_marker == JPEG_EOI;
}

void jpegErrorExit(j_common_ptr info) { jumpWith(info, faultOfError(info->err->msg_code)); }

// Warnings that mean the pixels would be made up (data that ends early or
// cannot be decoded) stop the read like errors. The others are quiet: stray
// bytes between markers, odd scan parameters of a sequential file or a bad
// ICC segment leave the picture itself whole, and many real files have them.
void jpegWarning(j_common_ptr info, int level) {
  if (level >= 0) return;
  switch (info->err->msg_code) {
    case JWRN_JPEG_EOF: jumpWith(info, ReadFault::Truncated);
    case JWRN_HIT_MARKER: jumpWith(info, endOfImageHit(info) ? ReadFault::Truncated : ReadFault::Damaged);
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_BOGUS_PROGRESSION: jumpWith(info, ReadFault::Damaged);
    default: return;
  }
}

void quiet(j_common_ptr, int) {}

// Errors jump back to the caller's setjmp; warnings on reading as above, on writing none.
jpeg_error_mgr* setUpErrors(JpegError& e, bool reading) {
  e.fault = ReadFault::Damaged;
  jpeg_error_mgr* manager = jpeg_std_error(&e.manager);
  manager->error_exit = jpegErrorExit;
  manager->emit_message = reading ? jpegWarning : quiet;
  return manager;
}

// The luma sampling factors of a colour file: how much the chroma was thinned.
void readSampling(const jpeg_decompress_struct& info, StorageHints& storage) {
  if (info.num_components != 3) return;
  storage.chromaH = info.comp_info[0].h_samp_factor;
  storage.chromaV = info.comp_info[0].v_samp_factor;
}

// Chroma thinned as the input's was (libjpeg's default is 4:2:0); factors past JPEG's 1..4 are left at that.
void setSampling(jpeg_compress_struct& info, const StorageHints& storage) {
  const bool given = storage.chromaH >= 1 && storage.chromaH <= 4 && storage.chromaV >= 1 && storage.chromaV <= 4;
  if (info.num_components != 3 || !given) return;
  info.comp_info[0].h_samp_factor = storage.chromaH;
  info.comp_info[0].v_samp_factor = storage.chromaV;
  for (int c = 1; c < 3; ++c) info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
}

void refuse(jpeg_decompress_struct& info, ReadFault fault, const char* why) {
  auto* e = reinterpret_cast<JpegError*>(info.err);
  std::snprintf(e->message, JMSG_LENGTH_MAX, "%s", why);
  e->fault = fault;
  std::longjmp(e->jump, 1);
}

// The caller's progress said stop: back to the setjmp, as an error would.
[[noreturn]] void stop(JpegError& e) {
  std::snprintf(e.message, sizeof e.message, "%s", kStoppedByCaller);
  std::longjmp(e.jump, 1);
}

bool stoppedByCaller(const JpegError& e) { return std::strcmp(e.message, kStoppedByCaller) == 0; }

// A progressive file may repeat scans without end, each a pass over the whole
// picture: TurboJPEG's own limit for hostile files, which real encoders never near.
constexpr int kMaxScans = 500;

// libjpeg calls this between rows and between scans while it reads.
void limitScans(j_common_ptr common) {
  auto* info = reinterpret_cast<j_decompress_ptr>(common);
  if (info->input_scan_number > kMaxScans)
    refuse(*info, ReadFault::Unsupported, "more than 500 scans, a limit for hostile files");
}

void readJpegHeader(jpeg_decompress_struct& info) {
  // JFIF's own segment and its extension, as far as they say whether a thumbnail follows.
  jpeg_save_markers(&info, JPEG_APP0, 16);
  jpeg_save_markers(&info, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&info, TRUE);
}

// A CMYK (or YCCK) file's rows and their way into sRGB: through its own
// profile or the system's standard CMYK one, by formula when neither is had.
// Adobe's encoder (Photoshop, and ImageMagick after it) stores the inks
// inverted, 0 for full ink, and says so with its own marker.
struct JpegInks {
  bool present = false;
  bool inverted = false;
  DeviceConversion device;
  bool throughProfile = false;
  std::vector<std::uint8_t> row;
};

bool isInks(const jpeg_decompress_struct& info) {
  return info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
}

// The conversion for an ink file's rows; what it could not use is named in `image`'s notices.
void prepareInks(jpeg_decompress_struct& info, ImageFile& image, JpegInks& inks) {
  inks.present = true;
  inks.inverted = info.saw_Adobe_marker;
  DeviceLayout layout;
  layout.inverted = inks.inverted;
  layout.pixels = std::uint64_t{info.output_width} * info.output_height;
  std::string notice;
  inks.throughProfile =
      openDeviceConversion(layout, image.iccProfile.data(), image.iccProfile.size(), inks.device, notice);
  if (!inks.throughProfile) notice += ": its inks are converted to RGB by formula";
  if (!notice.empty()) image.leftOut.push_back(notice);
  image.iccProfile = srgbProfile();  // what the pixels are in now
  if (!allocateItems(inks.row, std::size_t{info.output_width} * 4))
    refuse(info, ReadFault::OutOfMemory, "no memory for a row");
}

// One row of inks into RGB: each ink darkens its channel, black all three (libtiff's formula).
void inksToRgb(const JpegInks& inks, std::uint32_t width, std::uint8_t* out) {
  if (inks.throughProfile) {
    convertDeviceRow(inks.device, inks.row.data(), out, width);
    return;
  }
  const std::uint32_t flip = inks.inverted ? 0 : 255;  // to the ink's complement
  for (std::size_t x = 0; x < width; ++x) {
    const std::uint8_t* ink = inks.row.data() + x * 4;
    const std::uint32_t k = ink[3] ^ flip;
    for (int c = 0; c < 3; ++c) out[x * 3 + c] = static_cast<std::uint8_t>(k * (ink[c] ^ flip) / 255);
  }
}

// Huffman coding spends at least one bit on each block's DC difference, and a
// sequential scan one more on its end of block; so the file must hold at least
// that much for its smallest component. Arithmetic coding has no such floor: a
// flat picture costs almost nothing, and a scan cut short and closed with an
// end marker decodes as if flat (its decoder takes the missing data as zeros,
// as the standard says), so no decoder can tell it from a whole one. Such
// files are held to a bit for every 8 blocks, which a real picture or scan
// always spends; a near-empty one beyond that is refused as too short for its size.
// In bits, as eighths of a bit a block.
std::uint64_t leastCodedEighths(const jpeg_decompress_struct& info) {
  std::uint64_t fewest = UINT64_MAX;
  for (int c = 0; c < info.num_components; ++c)
    fewest = std::min(fewest, std::uint64_t{info.comp_info[c].width_in_blocks} * info.comp_info[c].height_in_blocks);
  return fewest * (info.arith_code ? 1 : info.progressive_mode ? 8 : 16);
}

std::uint64_t savedMarkerBytes(const jpeg_decompress_struct& info) {
  std::uint64_t total = 0;
  for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next) total += m->data_length;
  return total;
}

// The header against the pixel limit, the data the file can hold and the
// ancillary cap, before the decoder allocates for the whole picture.
bool acceptJpegSize(const jpeg_decompress_struct& info, std::FILE* file, const std::string& path,
                    const ReadOptions& options, std::string& error) {
  if (!withinPixelLimit(path, info.image_width, info.image_height, options, error)) return false;
  if (!holdsEnoughData(path, "JPEG", leastCodedEighths(info), 64, fileBytesOf(file), error)) return false;
  if (savedMarkerBytes(info) <= options.maxAncillaryBytes) return true;
  error = unreadable(path, "JPEG", ReadFault::Damaged, "its ICC profile segments exceed the ancillary data cap");
  return false;
}

// Whether the file has ICC segments at all, for one whose profile libjpeg could not put together.
bool holdsIccSegments(const jpeg_decompress_struct& info) {
  static const char kIcc[] = "ICC_PROFILE";  // with its terminating zero: 12 bytes
  for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next)
    if (m->marker == JPEG_APP0 + 2 && m->data_length >= sizeof kIcc && std::memcmp(m->data, kIcc, sizeof kIcc) == 0)
      return true;
  return false;
}

// The images of a Multi-Picture Format segment (after its "MPF\0"): its index
// directory's NumberOfImages, or 0 when the segment does not say.
std::uint32_t mpfImages(const JOCTET* data, std::size_t size) {
  if (size < 8 || (std::memcmp(data, "II", 2) != 0 && std::memcmp(data, "MM", 2) != 0)) return 0;
  const bool little = data[0] == 'I';
  const auto number = [&](std::size_t at, int bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= std::uint32_t{data[at + (little ? i : bytes - 1 - i)]} << (8 * i);
    return value;
  };
  const std::uint32_t directory = number(4, 4);
  if (directory > size - 2) return 0;
  const std::uint32_t entries = number(directory, 2);
  for (std::uint32_t i = 0; i < entries && directory + 2 + (i + 1) * std::size_t{12} <= size; ++i) {
    const std::size_t at = directory + 2 + i * std::size_t{12};
    if (number(at, 2) == 0xB001) return number(at + 8, 4);  // NumberOfImages, a LONG in the entry
  }
  return 0;
}

// Pictures beside the main one, named as the read leaves them out: a JFIF
// thumbnail (in JFIF's segment or its JFXX extension) and the further images of
// a Multi-Picture Format file (previews, a camera's other views).
void noteOtherPictures(const jpeg_decompress_struct& info, ImageFile& image) {
  bool thumbnail = false;
  bool mpf = false;
  std::uint32_t images = 0;
  for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next) {
    const bool app0 = m->marker == JPEG_APP0 && m->data_length >= 6;
    if (app0 && std::memcmp(m->data, "JFIF", 5) == 0 && m->data_length >= 14 && m->data[12] && m->data[13])
      thumbnail = true;
    if (app0 && std::memcmp(m->data, "JFXX", 5) == 0) thumbnail = true;
    if (m->marker == JPEG_APP0 + 2 && m->data_length >= 4 && std::memcmp(m->data, "MPF", 4) == 0) {
      mpf = true;
      images = std::max(images, mpfImages(m->data + 4, m->data_length - 4));
    }
  }
  if (thumbnail)
    image.leftOut.push_back("the JFIF thumbnail is left out: it would show the picture before enhancement");
  if (mpf && images > 2)
    image.leftOut.push_back("the " + std::to_string(images - 1) +
                            " further images of its Multi-Picture Format (MPF) are left out: only the first is read");
  else if (mpf)
    image.leftOut.push_back("the further image of its Multi-Picture Format (MPF) is left out: only the first is read");
}

void startJpegDecompress(jpeg_decompress_struct& info, ImageFile& image, JpegInks& inks) {
  noteOtherPictures(info, image);
  info.out_color_space = isInks(info) ? JCS_CMYK : info.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  readSampling(info, image.storage);
  JOCTET* profile = nullptr;
  unsigned int length = 0;
  if (jpeg_read_icc_profile(&info, &profile, &length) && profile) {
    image.iccProfile.assign(profile, profile + length);
    std::free(profile);
  } else if (holdsIccSegments(info)) {
    image.leftOut.push_back("the ICC profile is left out: it is damaged (its ICC segments do not make up one profile)");
  }
  if (info.saw_JFIF_marker && info.density_unit != 0 && info.X_density && info.Y_density) {
    const double scale = info.density_unit == 2 ? 2.54 : 1.0;
    image.dpiX = info.X_density * scale;
    image.dpiY = info.Y_density * scale;
  }
  jpeg_start_decompress(&info);
  image.width = info.output_width;
  image.height = info.output_height;
  image.channels = isInks(info) ? 3 : info.output_components;
  image.sourceBitDepth = 8;
  if (isInks(info)) prepareInks(info, image, inks);
}

}  // namespace

bool readJpegFile(std::FILE* file, const std::string& path, const ReadOptions& options, ImageFile& image,
                  std::string& error) {
  jpeg_decompress_struct info;
  JpegError e;
  JpegInks inks;
  jpeg_progress_mgr scans{};
  scans.progress_monitor = limitScans;
  info.err = setUpErrors(e, true);
  if (setjmp(e.jump)) {
    jpeg_destroy_decompress(&info);
    error = stoppedByCaller(e) ? stoppedWhile("reading", path) : unreadable(path, "JPEG", e.fault, e.message);
    return false;
  }
  jpeg_create_decompress(&info);
  info.progress = &scans;
  jpeg_stdio_src(&info, file);
  readJpegHeader(info);
  if (!acceptJpegSize(info, file, path, options, error)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  startJpegDecompress(info, image, inks);
  std::size_t bytes = 0;
  if (!pixelBufferBytes(image.width, image.height, image.channels, bytes))
    refuse(info, ReadFault::Damaged, "too large");
  const std::size_t stride = bytes / image.height;
  const bool sunk = rowsGoToSink(options, image, bytes, fileBytesOf(file));
  std::uint8_t* band = nullptr;  // the sink's memory for the band from bandFirst
  std::size_t bandStride = 0;
  std::uint32_t bandFirst = 0;
  // A file cut short or damaged stops here (see jpegWarning), not as a picture
  // with a grey bottom; the rows' memory grows as they come out.
  while (info.output_scanline < info.output_height) {
    const std::uint32_t y = info.output_scanline;
    const std::uint32_t end = std::min(kRowBand, info.output_height - y) + y;
    if (y % kRowBand == 0) {
      bandFirst = y;
      band = sunk ? options.sink.rows(options.sink.context, image, y, end - y, &bandStride) : nullptr;
      if (sunk ? !band : !growPixels(image.pixels, rowOffset(stride, end), bytes, fileBytesOf(file))) {
        jpeg_destroy_decompress(&info);
        error = outOfMemory(path, bytes);
        return false;
      }
    }
    std::uint8_t* pixels =
        sunk ? band + rowOffset(bandStride, y - bandFirst) : image.pixels.data() + rowOffset(stride, y);
    JSAMPROW row = inks.present ? inks.row.data() : pixels;
    jpeg_read_scanlines(&info, &row, 1);
    if (inks.present) inksToRgb(inks, info.output_width, pixels);
    if (sunk && (info.output_scanline % kRowBand == 0 || info.output_scanline == info.output_height))
      options.sink.filled(options.sink.context, image, bandFirst, info.output_scanline - bandFirst);
    if (info.output_scanline % kRowBand == 0 &&
        !rowsMayGoOn(options.progress, info.output_scanline, info.output_height, info.output_height))
      stop(e);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

namespace {

// The largest payload of a segment: its length field counts itself.
constexpr std::size_t kSegmentPayload = 0xFFFF - 2;

// One segment of `id` (its signature) and `data`; the caller has checked that
// they fit one segment.
void writeSegment(jpeg_compress_struct& info, int marker, const char* id, std::size_t idBytes, const std::uint8_t* data,
                  std::size_t bytes) {
  jpeg_write_m_header(&info, marker, static_cast<unsigned>(idBytes + bytes));
  for (std::size_t i = 0; i < idBytes; ++i) jpeg_write_m_byte(&info, static_cast<unsigned char>(id[i]));
  for (std::size_t i = 0; i < bytes; ++i) jpeg_write_m_byte(&info, data[i]);
}

// EXIF first, so that the file is an "Exif image" where it has no JFIF, then
// XMP; the ICC profile follows them, then the Photoshop resources in as many
// APP13 segments as they need, then the comment, the order exiv2 writes them
// in. Each block fits its segments: the caller left out what would not.
void writeExifAndXmp(jpeg_compress_struct& info, const MetadataBlocks& blocks) {
  static const char kExifId[] = "Exif\0";  // with the array's own zero, "Exif" and two zeros
  static const char kXmpId[] = "http://ns.adobe.com/xap/1.0/";
  const std::vector<std::uint8_t>& exif = blocks.exif;
  const std::string& xmp = blocks.xmp;
  if (!exif.empty()) writeSegment(info, JPEG_APP0 + 1, kExifId, sizeof kExifId, exif.data(), exif.size());
  if (!xmp.empty())
    writeSegment(info, JPEG_APP0 + 1, kXmpId, sizeof kXmpId, reinterpret_cast<const std::uint8_t*>(xmp.data()),
                 xmp.size());
  // The rest of a packet too large for one segment, as the input's segments held it (so each fits).
  static const char kExtensionId[] = "http://ns.adobe.com/xmp/extension/";
  for (const std::vector<std::uint8_t>& part : blocks.extendedXmp)
    if (part.size() + sizeof kExtensionId <= kSegmentPayload)
      writeSegment(info, JPEG_APP0 + 1, kExtensionId, sizeof kExtensionId, part.data(), part.size());
}

// The comment as it is, with no terminating zero: a COM segment holds its length.
void writePhotoshopAndComment(jpeg_compress_struct& info, const MetadataBlocks& blocks) {
  static const char kPhotoshopId[] = "Photoshop 3.0";
  const std::vector<std::uint8_t>& resources = blocks.photoshop;
  const std::size_t piece = kSegmentPayload - sizeof kPhotoshopId;
  for (std::size_t at = 0; at < resources.size(); at += piece)
    writeSegment(info, JPEG_APP0 + 13, kPhotoshopId, sizeof kPhotoshopId, resources.data() + at,
                 std::min(piece, resources.size() - at));
  const std::string& comment = blocks.comment;
  if (!comment.empty())
    jpeg_write_marker(&info, JPEG_COM, reinterpret_cast<const JOCTET*>(comment.data()),
                      static_cast<unsigned>(comment.size()));
}

}  // namespace

bool writeJpegFile(std::FILE* file, const std::string& path, const ImageFile& image, const WriteOptions& options,
                   std::string& error) {
  jpeg_compress_struct info;
  JpegError e;
  std::vector<std::uint8_t> scratch(rowBytesOf(image));  // above the setjmp: a jump back skips no destructor
  info.err = setUpErrors(e, false);
  if (setjmp(e.jump)) {
    jpeg_destroy_compress(&info);
    error =
        stoppedByCaller(e) ? stoppedWhile("writing", path) : "cannot write " + quoted(path) + " (" + e.message + ")";
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = image.width;
  info.image_height = image.height;
  info.input_components = image.channels;
  info.in_color_space = image.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, std::clamp(options.quality, 1, 100), TRUE);
  if (image.dpiX > 0 && image.dpiY > 0) {
    info.write_JFIF_header = TRUE;
    info.density_unit = 1;
    info.X_density = static_cast<UINT16>(std::min(image.dpiX + 0.5, 65535.0));
    info.Y_density = static_cast<UINT16>(std::min(image.dpiY + 0.5, 65535.0));
  } else if (image.pngColour.aspect[0] > 0 && image.pngColour.aspect[1] > 0) {
    // Only the pixels' shape: JFIF's density of no unit, halved together until it fits 16 bits.
    std::uint32_t x = image.pngColour.aspect[0], y = image.pngColour.aspect[1];
    while (x > 65535 || y > 65535) x = (x + 1) / 2, y = (y + 1) / 2;
    info.write_JFIF_header = TRUE;
    info.density_unit = 0;
    info.X_density = static_cast<UINT16>(x);
    info.Y_density = static_cast<UINT16>(y);
  }
  setSampling(info, image.storage);
  jpeg_start_compress(&info, TRUE);
  if (options.metadata) writeExifAndXmp(info, *options.metadata);
  if (!image.iccProfile.empty())
    jpeg_write_icc_profile(&info, image.iccProfile.data(), static_cast<unsigned>(image.iccProfile.size()));
  if (options.metadata) writePhotoshopAndComment(info, *options.metadata);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rowToWrite(image, info.next_scanline, scratch.data()));
    jpeg_write_scanlines(&info, &row, 1);
    if (info.next_scanline % kRowBand == 0 &&
        !rowsMayGoOn(options.progress, info.next_scanline, info.image_height, info.image_height))
      stop(e);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}
