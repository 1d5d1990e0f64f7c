// JPEG files through libjpeg-turbo (see jpeg_file.h).
//
// libjpeg reports errors by longjmp. The reader and writer keep their C++
// objects in the caller's frame, above the setjmp, so a jump back to it skips
// no destructor.
#include "imagefiles/jpeg_file.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>

#include <jerror.h>

#include "imagefiles/file_names.h"
#include "imagefiles/file_support.h"

namespace {

struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool truncated;
};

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

// Errors jump back to the caller's setjmp; warnings are noted, not printed.
jpeg_error_mgr* setUpErrors(JpegError& e) {
  e.truncated = false;
  jpeg_error_mgr* manager = jpeg_std_error(&e.manager);
  manager->error_exit = jpegErrorExit;
  manager->emit_message = jpegSilence;
  return manager;
}

void readJpegHeader(jpeg_decompress_struct& info, ImageFile& image) {
  jpeg_save_markers(&info, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&info, TRUE);
  if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
    std::snprintf(reinterpret_cast<JpegError*>(info.err)->message, JMSG_LENGTH_MAX, "CMYK JPEG is not supported");
    std::longjmp(reinterpret_cast<JpegError*>(info.err)->jump, 1);
  }
  info.out_color_space = info.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  JOCTET* profile = nullptr;
  unsigned int length = 0;
  if (jpeg_read_icc_profile(&info, &profile, &length) && profile) {
    image.iccProfile.assign(profile, profile + length);
    std::free(profile);
  }
  if (info.saw_JFIF_marker && info.density_unit != 0 && info.X_density && info.Y_density) {
    const double scale = info.density_unit == 2 ? 2.54 : 1.0;
    image.dpiX = info.X_density * scale;
    image.dpiY = info.Y_density * scale;
  }
  jpeg_start_decompress(&info);
  image.width = info.output_width;
  image.height = info.output_height;
  image.channels = info.output_components;
  image.sourceBitDepth = 8;
}

}  // namespace

bool readJpegFile(std::FILE* file, const std::string& path, const ReadOptions&, ImageFile& image,
                  std::string& error) {
  jpeg_decompress_struct info;
  JpegError e;
  info.err = setUpErrors(e);
  if (setjmp(e.jump)) {
    jpeg_destroy_decompress(&info);
    error = quoted(path) + " is not a readable JPEG file (" + e.message + ")";
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  readJpegHeader(info, image);
  std::size_t bytes = 0;
  if (!pixelBufferBytes(image.width, image.height, image.channels, bytes)) {
    std::snprintf(e.message, sizeof e.message, "image too large");
    std::longjmp(e.jump, 1);
  }
  image.pixels.resize(bytes);
  const std::size_t stride = static_cast<std::size_t>(image.width) * image.channels;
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

bool writeJpegFile(std::FILE* file, const std::string& path, const ImageFile& image, const WriteOptions& options,
                   std::string& error) {
  jpeg_compress_struct info;
  JpegError e;
  info.err = setUpErrors(e);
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
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, std::clamp(options.quality, 1, 100), TRUE);
  if (image.dpiX > 0 && image.dpiY > 0) {
    info.write_JFIF_header = TRUE;
    info.density_unit = 1;
    info.X_density = static_cast<UINT16>(std::min(image.dpiX + 0.5, 65535.0));
    info.Y_density = static_cast<UINT16>(std::min(image.dpiY + 0.5, 65535.0));
  }
  jpeg_start_compress(&info, TRUE);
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
