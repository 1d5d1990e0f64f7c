// PNG and JPEG files through libpng and libjpeg-turbo (see image_io.h).
//
// Both libraries report errors by longjmp. Each reader and writer keeps its
// C++ objects in the caller's frame, above the setjmp, so a jump back to it
// skips no destructor.
#include "host/image_io.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

namespace {

// The result of fclose is dropped here, so a writer has to flush and test the stream itself before
// its File goes out of scope, as writeImageAs does.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string quoted(const std::string& path) { return "'" + path + "'"; }

// Gives `file` the new stream, closing one it already held. `error` is written on failure only.
bool openFile(const std::string& path, const char* mode, File& file, std::string& error) {
  file.reset(std::fopen(path.c_str(), mode));
  if (!file) error = "cannot open " + quoted(path) + ": " + std::strerror(errno);
  return file != nullptr;
}

// The product is taken in 64 bits before the test. 70000 x 70000 with 3 channels gives
// 14,700,000,000 and is refused; in 32 bits it would wrap to 1,815,098,112 and pass. `bytes` is
// set only when the result is true.
bool checkedSize(std::uint32_t width, std::uint32_t height, int channels, std::size_t& bytes) {
  const unsigned long long n = static_cast<unsigned long long>(width) * height * static_cast<unsigned>(channels);
  if (n > (1ull << 32)) return false;  // 4 GiB of samples is far beyond any image we take
  bytes = static_cast<std::size_t>(n);
  return true;
}

// ---- PNG ----

struct PngError {
  // Filled by pngError just before it jumps and read in the setjmp branch, so it has to live in
  // the frame that called setjmp. Longer messages are cut to 199 characters.
  char message[200];
};

// libpng requires that its error handler never returns. This one copies the text, then jumps to
// the setjmp of the running reader or writer.
void pngError(png_structp png, png_const_charp message) {
  auto* e = static_cast<PngError*>(png_get_error_ptr(png));
  std::snprintf(e->message, sizeof e->message, "%s", message);
  png_longjmp(png, 1);
}

// Replaces libpng's default handler, which would print each warning to stderr.
void pngWarning(png_structp, png_const_charp) {}

void readPngHeader(png_structp png, png_infop info, ImageFile& image) {
  png_read_info(png, info);
  const int colorType = png_get_color_type(png, info);
  // Taken before png_read_update_info, which changes the depth to that of the converted rows. A
  // 16-bit file keeps 16 here, and a palette file gives the depth of its indexes.
  image.sourceBitDepth = png_get_bit_depth(png, info);
  // These requests bring every colour type to 8-bit samples in one to four channels: palette
  // entries become RGB, 1-, 2- and 4-bit grey is scaled to 0..255, a tRNS chunk becomes an alpha
  // channel, and a 16-bit sample keeps its high byte, so 0xABCD becomes 0xAB.
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colorType == PNG_COLOR_TYPE_GRAY && image.sourceBitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (image.sourceBitDepth == 16) png_set_strip_16(png);
  png_set_interlace_handling(png);
  // Puts the requests above into effect, so it has to follow them and come before the channel
  // count is read: a palette file with transparency then reports 4 channels, not 1.
  png_read_update_info(png, info);
  image.width = png_get_image_width(png, info);
  image.height = png_get_image_height(png, info);
  image.channels = png_get_channels(png, info);
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 length = 0;
  // The profile belongs to `info` and goes away with it, hence the copy.
  if (png_get_iCCP(png, info, &name, &compression, &profile, &length) && profile)
    image.iccProfile.assign(profile, profile + length);
  png_uint_32 resX = 0, resY = 0;
  int unit = 0;
  // pHYs counts pixels per metre: 11811 x 0.0254 is 299.9994 dpi. With an unknown unit it gives
  // only the pixel's shape, and the dpi stays 0.
  if (png_get_pHYs(png, info, &resX, &resY, &unit) && unit == PNG_RESOLUTION_METER) {
    image.dpiX = resX * 0.0254;
    image.dpiY = resY * 0.0254;
  }
}

bool readPng(std::FILE* file, const std::string& path, ImageFile& image, std::vector<png_bytep>& rows,
             std::string& error) {
  PngError e{"unknown error"};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &e, pngError, pngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // Covers a failure of either create call: png_destroy_read_struct accepts a null `png`, and
  // frees the read struct if only `info` is missing.
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    error = "out of memory reading " + quoted(path);
    return false;
  }
  // From here on any libpng error lands in this branch. It must be set before the first call that
  // can fail, since pngError jumps through it.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    // libpng says only "Read Error" when the data runs out.
    const bool truncated = std::feof(file) && std::strcmp(e.message, "Read Error") == 0;
    error = quoted(path) + " is not a readable PNG file (" + (truncated ? "the file is truncated" : e.message) + ")";
    return false;
  }
  png_init_io(png, file);
  readPngHeader(png, info, image);
  std::size_t bytes = 0;
  // png_error takes the same route as the library's own errors, so the structs are freed and the
  // message is built in one place.
  if (!checkedSize(image.width, image.height, image.channels, bytes)) png_error(png, "image too large");
  image.pixels.resize(bytes);
  rows.resize(image.height);
  // The row pointers point into `pixels`, which must not be resized again until the image is read.
  // The offset is computed in size_t because it can pass 32 bits.
  for (std::uint32_t r = 0; r < image.height; ++r)
    rows[r] = image.pixels.data() + static_cast<std::size_t>(r) * image.width * image.channels;
  // Needs all rows at once, because an interlaced file is read in several passes over the same
  // rows.
  png_read_image(png, rows.data());
  // Reads on to the end of the file, so damage after the pixel data can still fail the read.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

bool writePng(std::FILE* file, const std::string& path, const ImageFile& image, std::vector<png_bytep>& rows,
              std::string& error) {
  // Indexed by the channel count, which must be 1 to 4; entry 0 is a filler.
  static const int colorTypes[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                   PNG_COLOR_TYPE_RGB_ALPHA};
  PngError e{"unknown error"};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &e, pngError, pngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    error = "out of memory writing " + quoted(path);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    error = "cannot write " + quoted(path) + " (" + e.message + ")";
    return false;
  }
  png_init_io(png, file);
  png_set_benign_errors(png, 1);  // a profile libpng finds wrong is left out, not the whole file
  png_set_IHDR(png, info, image.width, image.height, 8, colorTypes[image.channels], PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!image.iccProfile.empty())
    png_set_iCCP(png, info, "icc", PNG_COMPRESSION_TYPE_BASE, image.iccProfile.data(),
                 static_cast<png_uint_32>(image.iccProfile.size()));
  // Back to pixels per metre, rounded: 300 / 0.0254 + 0.5 is 11811.5, stored as 11811. With no
  // resolution known, the chunk is left out.
  if (image.dpiX > 0 && image.dpiY > 0)
    png_set_pHYs(png, info, static_cast<png_uint_32>(image.dpiX / 0.0254 + 0.5),
                 static_cast<png_uint_32>(image.dpiY / 0.0254 + 0.5), PNG_RESOLUTION_METER);
  rows.resize(image.height);
  // The cast is needed because libpng's row pointers are not const.
  for (std::uint32_t r = 0; r < image.height; ++r)
    rows[r] = const_cast<png_bytep>(image.pixels.data()) + static_cast<std::size_t>(r) * image.width * image.channels;
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// ---- JPEG ----

struct JpegError {
  // Must stay the first member: the library hands back a pointer to the manager, and the handlers
  // cast it to JpegError.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool truncated;
};

// Like pngError, it must not return. The text is formatted before the jump, while the library's
// state still describes the error.
void jpegErrorExit(j_common_ptr info) {
  auto* e = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, e->message);
  std::longjmp(e->jump, 1);
}

// Quiet, but noting the one warning that matters: the data ended early. Others
// (stray bytes between markers, say) leave a picture every viewer shows.
void jpegSilence(j_common_ptr info, int level) {
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) reinterpret_cast<JpegError*>(info->err)->truncated = true;
}

void readJpegHeader(jpeg_decompress_struct& info, ImageFile& image) {
  // The ICC profile travels in APP2 markers, which the library drops unless told to keep them
  // before the header is read.
  jpeg_save_markers(&info, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&info, TRUE);
  // libjpeg does not convert these to RGB, so they are refused by the same jump a library error
  // takes, with the message filled first.
  if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
    std::snprintf(reinterpret_cast<JpegError*>(info.err)->message, JMSG_LENGTH_MAX, "CMYK JPEG is not supported");
    std::longjmp(reinterpret_cast<JpegError*>(info.err)->jump, 1);
  }
  // Has to be set before jpeg_start_decompress. One component stays grey and anything else comes
  // out as RGB, so a JPEG has 1 or 3 channels here.
  info.out_color_space = info.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  JOCTET* profile = nullptr;
  unsigned int length = 0;
  // Joins the pieces of the profile from the saved markers into a malloc block that the caller
  // owns, hence the free.
  if (jpeg_read_icc_profile(&info, &profile, &length) && profile) {
    image.iccProfile.assign(profile, profile + length);
    std::free(profile);
  }
  // Unit 0 means the two densities give only an aspect ratio. Unit 1 is dots per inch and unit 2
  // dots per centimetre: 118 x 2.54 is 299.72 dpi.
  if (info.saw_JFIF_marker && info.density_unit != 0 && info.X_density && info.Y_density) {
    const double scale = info.density_unit == 2 ? 2.54 : 1.0;
    image.dpiX = info.X_density * scale;
    image.dpiY = info.Y_density * scale;
  }
  // The output size and component count are final only after this call.
  jpeg_start_decompress(&info);
  image.width = info.output_width;
  image.height = info.output_height;
  image.channels = info.output_components;
  image.sourceBitDepth = 8;
}

bool readJpeg(std::FILE* file, const std::string& path, ImageFile& image, std::string& error) {
  jpeg_decompress_struct info;
  JpegError e;
  e.truncated = false;
  info.err = jpeg_std_error(&e.manager);
  e.manager.error_exit = jpegErrorExit;
  e.manager.emit_message = jpegSilence;
  // Set before jpeg_create_decompress, because creation can itself report an error through
  // error_exit.
  if (setjmp(e.jump)) {
    jpeg_destroy_decompress(&info);
    error = quoted(path) + " is not a readable JPEG file (" + e.message + ")";
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  readJpegHeader(info, image);
  std::size_t bytes = 0;
  if (!checkedSize(image.width, image.height, image.channels, bytes)) {
    std::snprintf(e.message, sizeof e.message, "image too large");
    std::longjmp(e.jump, 1);
  }
  image.pixels.resize(bytes);
  const std::size_t stride = static_cast<std::size_t>(image.width) * image.channels;
  // The library advances output_scanline as it delivers rows, so it serves both as loop counter
  // and as row index.
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = image.pixels.data() + info.output_scanline * stride;
    jpeg_read_scanlines(&info, &row, 1);
  }
  // A file cut short is an error here, not a picture with a grey bottom.
  if (e.truncated) {
    std::snprintf(e.message, sizeof e.message, "the file is truncated or damaged");
    std::longjmp(e.jump, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

// `image` must have 1 or 3 channels; writeImageAs turns away 2 and 4 before calling.
bool writeJpeg(std::FILE* file, const std::string& path, const ImageFile& image, int quality, std::string& error) {
  jpeg_compress_struct info;
  JpegError e;
  e.truncated = false;
  info.err = jpeg_std_error(&e.manager);
  e.manager.error_exit = jpegErrorExit;
  e.manager.emit_message = jpegSilence;
  if (setjmp(e.jump)) {
    jpeg_destroy_compress(&info);
    error = "cannot write " + quoted(path) + " (" + e.message + ")";
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = image.width;
  info.image_height = image.height;
  info.input_components = image.channels;
  info.in_color_space = image.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // Chooses its defaults from in_color_space and overwrites the other settings, so it comes after
  // the input description and before quality and density.
  jpeg_set_defaults(&info);
  // Quality outside the range is pulled in, not refused: 0 becomes 1 and 150 becomes 100.
  jpeg_set_quality(&info, std::clamp(quality, 1, 100), TRUE);
  if (image.dpiX > 0 && image.dpiY > 0) {
    info.write_JFIF_header = TRUE;
    // Unit 1 is dots per inch. The fields hold 16 bits, so the rounded value is capped at 65535
    // before the cast.
    info.density_unit = 1;
    info.X_density = static_cast<UINT16>(std::min(image.dpiX + 0.5, 65535.0));
    info.Y_density = static_cast<UINT16>(std::min(image.dpiY + 0.5, 65535.0));
  }
  jpeg_start_compress(&info, TRUE);
  // The profile's markers must be written after jpeg_start_compress and before the first scanline.
  if (!image.iccProfile.empty())
    jpeg_write_icc_profile(&info, image.iccProfile.data(), static_cast<unsigned>(image.iccProfile.size()));
  const std::size_t stride = static_cast<std::size_t>(image.width) * image.channels;
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image.pixels.data() + info.next_scanline * stride);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

// The extension without its dot, in lower case: "a/b.PNG" gives "png". A dot in a directory name
// does not count, so "a.b/c" gives an empty string.
std::string lowerExtension(const std::string& path) {
  const std::size_t dot = path.find_last_of('.');
  const std::size_t slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
  std::string ext = path.substr(dot + 1);
  // The unsigned char parameter matters: tolower is undefined for negative values, which plain
  // char can give for bytes above 127.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

}  // namespace

ImageKind sniffImageKind(const std::string& path) {
  File file(std::fopen(path.c_str(), "rb"));
  unsigned char head[8] = {};
  // Four bytes are enough for the JPEG and TIFF tests. The rest of `head` stays zero in a shorter
  // file, so the eight-byte PNG signature cannot match by chance.
  if (!file || std::fread(head, 1, sizeof head, file.get()) < 4) return ImageKind::Unknown;
  if (png_sig_cmp(head, 0, 8) == 0) return ImageKind::Png;
  if (head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return ImageKind::Jpeg;
  // TIFF's two byte orders: "II" stores the number 42 low byte first, "MM" high byte first.
  if ((head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0) ||
      (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42))
    return ImageKind::Tiff;
  return ImageKind::Unknown;
}

ImageKind kindForExtension(const std::string& path) {
  const std::string ext = lowerExtension(path);
  if (ext == "png") return ImageKind::Png;
  if (ext == "jpg" || ext == "jpeg") return ImageKind::Jpeg;
  if (ext == "tif" || ext == "tiff") return ImageKind::Tiff;
  return ImageKind::Unknown;
}

bool readImageFile(const std::string& path, ImageFile& image, std::string& error) {
  File file;
  if (!openFile(path, "rb", file, error)) return false;
  // Clears what an earlier read left, such as a profile or dpi the new file lacks. If the file
  // cannot be opened, `image` is untouched; after a later failure it may be partly filled.
  image = ImageFile();
  // The content decides, not the name. The sniffing opens the path a second time, so `file` still
  // stands at its first byte for the reader.
  switch (sniffImageKind(path)) {
    case ImageKind::Png: {
      std::vector<png_bytep> rows;
      return readPng(file.get(), path, image, rows, error);
    }
    case ImageKind::Jpeg: return readJpeg(file.get(), path, image, error);
    default: error = quoted(path) + " is neither a PNG nor a JPEG file"; return false;
  }
}

bool writeImageFile(const std::string& path, const ImageFile& image, int quality, std::string& error) {
  const ImageKind kind = kindForExtension(path);
  if (kind != ImageKind::Png && kind != ImageKind::Jpeg) {
    error = "cannot write " + quoted(path) + ": the name must end in .png, .jpg or .jpeg";
    return false;
  }
  return writeImageAs(path, kind, image, quality, error);
}

bool writeImageAs(const std::string& path, ImageKind kind, const ImageFile& image, int quality, std::string& error) {
  if (kind != ImageKind::Png && kind != ImageKind::Jpeg) {
    error = "cannot write " + quoted(path) + ": only PNG and JPEG are written here";
    return false;
  }
  // Checked before the file is opened, since opening with "wb" empties a file that is already
  // there.
  if (kind == ImageKind::Jpeg && (image.channels == 2 || image.channels == 4)) {
    error = "cannot write " + quoted(path) + ": JPEG holds no alpha channel";
    return false;
  }
  File file;
  if (!openFile(path, "wb", file, error)) return false;
  bool ok = false;
  if (kind == ImageKind::Png) {
    std::vector<png_bytep> rows;
    ok = writePng(file.get(), path, image, rows, error);
  } else {
    ok = writeJpeg(file.get(), path, image, quality, error);
  }
  // Written bytes may still sit in the stream's buffer, so a full disk can show up only at this
  // flush.
  if (ok && (std::fflush(file.get()) != 0 || std::ferror(file.get()))) {
    error = "cannot write " + quoted(path) + ": " + std::strerror(errno);
    ok = false;
  }
  return ok;
}

ImageFile toRgb(const ImageFile& image) {
  ImageFile out;
  out.width = image.width;
  out.height = image.height;
  out.channels = 3;
  out.sourceBitDepth = image.sourceBitDepth;
  out.iccProfile = image.iccProfile;
  out.dpiX = image.dpiX;
  out.dpiY = image.dpiY;
  const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
  out.pixels.resize(pixels * 3);
  const int colourSamples = image.channels >= 3 ? 3 : 1;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* in = image.pixels.data() + i * image.channels;
    // Grey repeats its one sample and alpha is never read: (200, 128) becomes (200, 200, 200), and
    // (10, 20, 30, 255) becomes (10, 20, 30).
    for (int c = 0; c < 3; ++c) out.pixels[i * 3 + c] = in[colourSamples == 3 ? c : 0];
  }
  return out;
}
