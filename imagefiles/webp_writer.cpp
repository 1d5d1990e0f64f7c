// WebP writing (see webp_file.h): the rows gathered into one picture (libwebp
// encodes a whole picture), encoded in memory, then the ICC profile, EXIF and
// XMP put beside the bitstream by libwebpmux and the file written in one go.
#include <cstring>
#include <memory>

#include <webp/encode.h>
#include <webp/mux.h>

#include "imagefiles/file_names.h"
#include "imagefiles/file_support.h"
#include "imagefiles/webp_file.h"

namespace {

// Frees what libwebp allocated inside the picture, not the struct itself, which lives on encode's
// stack. The unique_ptr serves as a scope guard there, as those over MemoryDeleter and DataDeleter
// do in writeWebpFile.
struct PictureDeleter {
  void operator()(WebPPicture* picture) const { WebPPictureFree(picture); }
};

struct MuxDeleter {
  void operator()(WebPMux* mux) const { WebPMuxDelete(mux); }
};
using MuxPtr = std::unique_ptr<WebPMux, MuxDeleter>;

struct MemoryDeleter {
  void operator()(WebPMemoryWriter* memory) const { WebPMemoryWriterClear(memory); }
};

struct DataDeleter {
  void operator()(WebPData* data) const { WebPDataClear(data); }
};

// WebP holds RGB or RGBA only: grey is spread to three samples as it is gathered.
int webpChannels(const ImageFile& image) { return image.channels == 2 || image.channels == 4 ? 4 : 3; }

// Fills `rgb` with tightly packed rows of webpChannels samples. False means the buffer size could
// not be computed or memory could not be had, so encode reports it as out of memory.
bool gatherRows(const ImageFile& image, std::vector<std::uint8_t>& rgb) {
  const int channels = webpChannels(image);
  std::size_t bytes = 0;
  std::vector<std::uint8_t> scratch;
  if (!pixelBufferBytes(image.width, image.height, channels, bytes) || !allocateItems(rgb, bytes) ||
      !allocateItems(scratch, rowBytesOf(image)))
    return false;
  const std::size_t stride = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(channels);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* from = rowToWrite(image, y, scratch.data());
    std::uint8_t* to = rgb.data() + rowOffset(stride, y);
    // With three or four channels webpChannels returns the same count, so a source row is exactly
    // `stride` bytes and is copied whole.
    if (image.channels >= 3) {
      std::memcpy(to, from, stride);
      continue;
    }
    // The two pointers step differently: a grey row of 100 pixels goes from 100 bytes to 300, grey
    // with alpha from 200 to 400, each pair (g, a) becoming (g, g, g, a).
    for (std::uint32_t x = 0; x < image.width; ++x, to += channels, from += image.channels) {
      to[0] = to[1] = to[2] = from[0];
      if (channels == 4) to[3] = from[1];
    }
  }
  return true;
}

// Reached through the picture's user_data pointer, so it must outlive WebPEncode; encode keeps it
// on its own stack.
struct EncodeProgress {
  const WriteOptions* options;
  std::uint32_t rows;
};

// Returning 0 makes libwebp abandon the encoding with VP8_ENC_ERROR_USER_ABORT, which encode turns
// into the stopped message instead of a failure.
int onEncodeProgress(int percent, const WebPPicture* picture) {
  const auto* progress = static_cast<const EncodeProgress*>(picture->user_data);
  return rowsMayGoOn(progress->options->progress, static_cast<std::uint64_t>(percent), 100, progress->rows) ? 1 : 0;
}

const char* encodingFailure(WebPEncodingError code) {
  switch (code) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "out of memory in the WebP encoder";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
    case VP8_ENC_ERROR_PARTITION_OVERFLOW: return "the picture's lossy data is too large for WebP at this quality";
    case VP8_ENC_ERROR_FILE_TOO_BIG: return "the picture would be larger than the 4 GB a WebP file holds";
    case VP8_ENC_ERROR_BAD_DIMENSION: return "WebP holds at most 16383 x 16383 pixels";
    default: return "libwebp could not encode the picture";
  }
}

// Lossless when asked, or when the input was a lossless WebP and no quality was chosen.
bool configure(const ImageFile& image, const WriteOptions& options, WebPConfig& config) {
  // A chosen quality outweighs a lossless source but not options.lossless: a lossless input with
  // quality 80 given is written lossy, and without one it stays lossless.
  const bool lossless = options.lossless || (image.storage.lossless && !options.qualityGiven);
  if (!WebPConfigInit(&config)) return false;
  config.lossless = lossless ? 1 : 0;
  // For lossless coding quality is its effort: libwebp's default, as cwebp and vips use it.
  config.quality = lossless ? 75.0f : static_cast<float>(options.quality);
  config.thread_level = options.threads > 1 ? 1 : 0;
  // Lets libwebp change the colour under fully transparent pixels for a smaller file, so even a
  // lossless file may not give those hidden values back.
  config.exact = 0;
  // Catches settings out of range, such as a quality above 100, before any rows are gathered.
  return WebPValidateConfig(&config) != 0;
}

bool encode(const ImageFile& image, const WriteOptions& options, const std::string& path, WebPMemoryWriter& memory,
            std::string& error) {
  WebPConfig config;
  WebPPicture picture;
  if (!configure(image, options, config) || !WebPPictureInit(&picture)) {
    error = "cannot write " + quoted(path) + ": libwebp refuses the settings";
    return false;
  }
  // Guarded only after WebPPictureInit has succeeded, since freeing an uninitialised picture would
  // follow garbage pointers.
  std::unique_ptr<WebPPicture, PictureDeleter> owned(&picture);
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  // Must be set before the import, which converts the samples to ARGB or to YUV according to it.
  // Lossless coding needs ARGB, as going through YUV would already lose colour.
  picture.use_argb = config.lossless;
  EncodeProgress progress{&options, image.height};
  picture.progress_hook = onEncodeProgress;
  picture.user_data = &progress;
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &memory;
  std::vector<std::uint8_t> rgb;
  const int channels = webpChannels(image);
  if (!gatherRows(image, rgb)) {
    error = "cannot write " + quoted(path) + ": out of memory";
    return false;
  }
  const int stride = static_cast<int>(image.width) * channels;
  const int imported = channels == 4 ? WebPPictureImportRGBA(&picture, rgb.data(), stride)
                                     : WebPPictureImportRGB(&picture, rgb.data(), stride);
  // Swapping with an empty vector gives the memory back at once, where clear() would keep the
  // capacity throughout the encoding.
  std::vector<std::uint8_t>().swap(rgb);  // the picture holds its own copy now
  // A failed import skips the encoding; either failure is then told from picture.error_code.
  if (imported && WebPEncode(&config, &picture)) return true;
  error = picture.error_code == VP8_ENC_ERROR_USER_ABORT
              ? stoppedWhile("writing", path)
              : "cannot write " + quoted(path) + ": " + encodingFailure(picture.error_code);
  return false;
}

// An empty block counts as success and adds no chunk. The last argument, 0, tells the mux not to
// copy, so `bytes` must stay alive and unchanged until WebPMuxAssemble has run.
bool setChunk(WebPMux* mux, const char* fourcc, const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return true;
  const WebPData data{bytes, size};
  return WebPMuxSetChunk(mux, fourcc, &data, 0) == WEBP_MUX_OK;
}

// The bitstream with the profile and the metadata beside it, as one file's bytes in `out`.
bool assemble(const WebPMemoryWriter& memory, const ImageFile& image, const MetadataBlocks* metadata, WebPData& out) {
  // Borrowed as well: the mux refers to the encoder's memory, which writeWebpFile keeps until it
  // returns.
  const WebPData bitstream{memory.mem, memory.size};
  MuxPtr mux(WebPMuxCreate(&bitstream, 0));
  if (!mux) return false;
  // A named local rather than a temporary, because the mux points into it until the assembly
  // below.
  const std::string xmp = metadata ? metadata->xmp : std::string();
  const bool set = setChunk(mux.get(), "ICCP", image.iccProfile.data(), image.iccProfile.size()) &&
                   (!metadata || setChunk(mux.get(), "EXIF", metadata->exif.data(), metadata->exif.size())) &&
                   setChunk(mux.get(), "XMP ", reinterpret_cast<const std::uint8_t*>(xmp.data()), xmp.size());
  // On success `out` owns a newly allocated buffer, which the caller must release with
  // WebPDataClear.
  return set && WebPMuxAssemble(mux.get(), &out) == WEBP_MUX_OK;
}

}  // namespace

// Nothing reaches `file` until encoding and assembly have both succeeded, so a failure or a stop
// before then leaves it untouched. The file is neither flushed nor closed here.
bool writeWebpFile(std::FILE* file, const std::string& path, const ImageFile& image, const WriteOptions& options,
                   std::string& error) {
  WebPMemoryWriter memory;
  WebPMemoryWriterInit(&memory);
  std::unique_ptr<WebPMemoryWriter, MemoryDeleter> ownedMemory(&memory);
  if (!encode(image, options, path, memory, error)) return false;
  const MetadataBlocks* metadata = options.metadata;
  // WebPEncode's output is already a complete WebP file, so with no profile and no metadata bytes
  // the mux and its second buffer are skipped. Metadata that is present but empty counts as plain
  // too.
  const bool plain = image.iccProfile.empty() && (!metadata || (metadata->exif.empty() && metadata->xmp.empty()));
  WebPData assembled{nullptr, 0};
  std::unique_ptr<WebPData, DataDeleter> ownedAssembled(&assembled);
  if (!plain && !assemble(memory, image, metadata, assembled)) {
    error = "cannot write " + quoted(path) + ": libwebpmux could not put the profile and metadata beside the picture";
    return false;
  }
  // Points into whichever buffer holds the finished file; both guards above last until the write
  // is done.
  const std::uint8_t* bytes = plain ? memory.mem : assembled.bytes;
  const std::size_t size = plain ? memory.size : assembled.size;
  if (std::fwrite(bytes, 1, size, file) == size) return true;
  error = "cannot write " + quoted(path) + ": " + std::strerror(errno);
  return false;
}
