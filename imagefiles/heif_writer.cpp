// HEIF writing (see heif_file.h): the rows copied into libheif's picture,
// encoded by x265 (HEIC) or aom (AVIF) at the quality or losslessly, the
// profile, EXIF and XMP added beside it, and the file written in one go.
#include <cerrno>
#include <cstring>
#include <memory>

#include <libheif/heif.h>

#include "imagefiles/file_names.h"
#include "imagefiles/file_support.h"
#include "imagefiles/heif_file.h"
#include "imagefiles/heif_parts.h"

namespace {

struct ImageDeleter {
  void operator()(heif_image* image) const { heif_image_release(image); }
};
struct EncoderDeleter {
  void operator()(heif_encoder* encoder) const { heif_encoder_release(encoder); }
};
struct NclxDeleter {
  void operator()(heif_color_profile_nclx* nclx) const { heif_nclx_color_profile_free(nclx); }
};
struct OptionsDeleter {
  void operator()(heif_encoding_options* options) const { heif_encoding_options_free(options); }
};

// HEIF pictures here are RGB or RGBA: grey is spread to three samples.
int heifChannels(const ImageFile& image) { return image.channels == 2 || image.channels == 4 ? 4 : 3; }

// Lossy: interleaved RGB(A), which libheif turns into YCbCr. Lossless: planes
// as the coded samples themselves, G B R in the Y Cb Cr places (the RGB
// matrix), since libheif's own RGB to YCbCr step rounds (see losslessColour).
struct PicturePlanes {
  std::uint8_t* plane[4] = {};
  int stride[4] = {};
  int count = 0;  // 1: interleaved; 3 or 4: separate
};

bool addPlanes(const ImageFile& image, bool lossless, heif_image*& picture, PicturePlanes& planes) {
  const bool alpha = heifChannels(image) == 4;
  const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
  const heif_chroma chroma = lossless ? heif_chroma_444
                             : alpha  ? heif_chroma_interleaved_RGBA
                                      : heif_chroma_interleaved_RGB;
  if (heif_image_create(w, h, lossless ? heif_colorspace_YCbCr : heif_colorspace_RGB, chroma, &picture).code !=
      heif_error_Ok)
    return false;
  static const heif_channel kSeparate[] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr, heif_channel_Alpha};
  planes.count = lossless ? (alpha ? 4 : 3) : 1;
  for (int i = 0; i < planes.count; ++i) {
    const heif_channel channel = lossless ? kSeparate[i] : heif_channel_interleaved;
    if (heif_image_add_plane(picture, channel, w, h, 8).code != heif_error_Ok) return false;
    planes.plane[i] = heif_image_get_plane(picture, channel, &planes.stride[i]);
    if (!planes.plane[i]) return false;
  }
  return true;
}

void putRow(const ImageFile& image, const std::uint8_t* from, std::uint32_t y, const PicturePlanes& planes) {
  const int channels = heifChannels(image);
  const auto at = [&](int i) {
    return planes.plane[i] + static_cast<std::size_t>(y) * static_cast<std::size_t>(planes.stride[i]);
  };
  const bool grey = image.channels <= 2;
  if (planes.count == 1 && !grey) {
    std::memcpy(at(0), from, rowBytesOf(image));
    return;
  }
  static const int kSeparateSource[] = {1, 2, 0, 3};  // G, B, R, alpha
  for (std::uint32_t x = 0; x < image.width; ++x, from += image.channels) {
    for (int c = 0; c < channels; ++c) {
      const int source = planes.count == 1 ? c : kSeparateSource[c];
      const std::uint8_t sample = grey ? from[source == 3 ? 1 : 0] : from[source];
      if (planes.count == 1)
        at(0)[static_cast<std::size_t>(x) * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] = sample;
      else
        at(c)[x] = sample;
    }
  }
}

bool fillPicture(const ImageFile& image, const WriteOptions& options, heif_image*& picture) {
  PicturePlanes planes;
  std::vector<std::uint8_t> scratch;
  if (!addPlanes(image, options.lossless, picture, planes) || !allocateItems(scratch, rowBytesOf(image))) return false;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    putRow(image, rowToWrite(image, y, scratch.data()), y, planes);
    if (y % kRowBand == 0 && !rowsMayGoOn(options.progress, y, image.height, image.height)) return false;
  }
  return image.iccProfile.empty() ||
         heif_image_set_raw_color_profile(picture, "prof", image.iccProfile.data(), image.iccProfile.size()).code ==
             heif_error_Ok;
}

bool configure(heif_context* context, ImageKind kind, const WriteOptions& options, heif_encoder*& encoder,
               heif_error& e) {
  e = heif_context_get_encoder_for_format(
      context, kind == ImageKind::Avif ? heif_compression_AV1 : heif_compression_HEVC, &encoder);
  if (e.code != heif_error_Ok) return false;
  e = options.lossless ? heif_encoder_set_lossless(encoder, 1)
                       : heif_encoder_set_lossy_quality(encoder, options.quality);
  // Lossy: chroma at half resolution, as phones and cameras write it. Lossless:
  // every sample, as RGB itself (see losslessColour).
  if (e.code == heif_error_Ok)
    e = heif_encoder_set_parameter_string(encoder, "chroma", options.lossless ? "444" : "420");
  return e.code == heif_error_Ok;
}

// Without loss only when the samples are coded as RGB (matrix 0, full range):
// a YCbCr matrix would round every pixel on the way.
bool losslessColour(heif_image* picture, heif_encoding_options& encoding, heif_color_profile_nclx*& nclx) {
  nclx = heif_nclx_color_profile_alloc();
  if (!nclx) return false;
  nclx->matrix_coefficients = heif_matrix_coefficients_RGB_GBR;
  nclx->color_primaries = heif_color_primaries_ITU_R_BT_709_5;
  nclx->transfer_characteristics = heif_transfer_characteristic_IEC_61966_2_1;
  nclx->full_range_flag = 1;
  encoding.output_nclx_profile = nclx;
  if (heif_image_set_nclx_color_profile(picture, nclx).code != heif_error_Ok) return false;
  // With an ICC profile the nclx box must be written too, or a reader takes the usual YCbCr matrix.
  encoding.save_two_colr_boxes_when_ICC_and_nclx_available = 1;
  return true;
}

heif_error writeChunk(heif_context*, const void* data, std::size_t size, void* file) {
  if (std::fwrite(data, 1, size, static_cast<std::FILE*>(file)) == size)
    return {heif_error_Ok, heif_suberror_Unspecified, ""};
  return {heif_error_Encoding_error, heif_suberror_Cannot_write_output_data, "the output cannot be written"};
}

bool addMetadata(heif_context* context, const heif_image_handle* handle, const MetadataBlocks* metadata) {
  if (!metadata) return true;
  if (!metadata->exif.empty() &&
      heif_context_add_exif_metadata(context, handle, metadata->exif.data(), static_cast<int>(metadata->exif.size()))
              .code != heif_error_Ok)
    return false;
  return metadata->xmp.empty() ||
         heif_context_add_XMP_metadata(context, handle, metadata->xmp.data(), static_cast<int>(metadata->xmp.size()))
                 .code == heif_error_Ok;
}

}  // namespace

bool writeHeifFile(std::FILE* file, const std::string& path, ImageKind kind, const ImageFile& image,
                   const WriteOptions& options, std::string& error) {
  HeifContextPtr context(heif_context_alloc());
  heif_image* picture = nullptr;
  heif_encoder* encoder = nullptr;
  const bool filled = context && fillPicture(image, options, picture);
  const std::unique_ptr<heif_image, ImageDeleter> ownedPicture(picture);
  if (!filled) {
    error = options.progress.report && !rowsMayGoOn(options.progress, 0, 1, 1)
                ? stoppedWhile("writing", path)
                : "cannot write " + quoted(path) + ": out of memory for its picture";
    return false;
  }
  heif_error e{heif_error_Ok, heif_suberror_Unspecified, ""};
  const bool configured = configure(context.get(), kind, options, encoder, e);
  const std::unique_ptr<heif_encoder, EncoderDeleter> ownedEncoder(encoder);
  const std::unique_ptr<heif_encoding_options, OptionsDeleter> encoding(heif_encoding_options_alloc());
  heif_color_profile_nclx* nclx = nullptr;
  const bool coloured = encoding && (!options.lossless || losslessColour(picture, *encoding, nclx));
  const std::unique_ptr<heif_color_profile_nclx, NclxDeleter> ownedNclx(nclx);
  if (!coloured) {
    error = "cannot write " + quoted(path) + ": out of memory";
    return false;
  }
  heif_image_handle* handle = nullptr;
  if (configured) e = heif_context_encode_image(context.get(), picture, encoder, encoding.get(), &handle);
  const HeifHandlePtr ownedHandle(handle);
  heif_writer writer{1, writeChunk};
  if (configured && e.code == heif_error_Ok) {
    if (!addMetadata(context.get(), handle, options.metadata)) {
      error = "cannot write " + quoted(path) + ": libheif could not add the EXIF or XMP";
      return false;
    }
    e = heif_context_write(context.get(), &writer, file);
  }
  if (e.code == heif_error_Ok) return true;
  error = "cannot write " + quoted(path) + ": " +
          (e.subcode == heif_suberror_Cannot_write_output_data ? std::strerror(errno) : e.message);
  return false;
}
