// JPEG XL writing (see jxl_file.h): the rows gathered into one picture (libjxl
// takes a frame whole), encoded on this process's processors, the profile as
// the colour and EXIF and XMP as boxes, and the file written in one go.
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include <jxl/encode.h>
#include <jxl/thread_parallel_runner.h>

#include "imagefiles/file_names.h"
#include "imagefiles/file_support.h"
#include "imagefiles/jxl_file.h"

namespace {

// Encodes a whole picture to JPEG XL in memory and writes the result to the caller's open file.
// The rows are first packed into one buffer; the encoder is then given the header and colour, the
// metadata boxes and the single frame, in that order, and its input is closed before any output is
// drawn. One encoder object carries the state through all these steps, and the first that fails
// ends the work. Nothing reaches the file until the coded bytes are complete.
struct EncoderDeleter {
  void operator()(JxlEncoder* encoder) const { JxlEncoderDestroy(encoder); }
};
struct RunnerDeleter {
  void operator()(void* runner) const { JxlThreadParallelRunnerDestroy(runner); }
};

// cjxl's and libvips' reading of a JPEG-like quality as a Butteraugli distance:
// 90 is 1.0 (visually lossless), 100 the finest lossy coding.
float distanceOf(int quality) {
  // Linear down to 30: quality 90 gives 0.1 + 10 * 0.09 = 1.0, 100 gives 0.1 and 30 gives 6.4.
  if (quality >= 30) return 0.1f + static_cast<float>(100 - quality) * 0.09f;
  // Below 30 the distance grows exponentially: 25 gives 6.4 + 2.5 / 6.25 = 6.8, and 20 gives 6.4 +
  // 6.25 / 6.25 = 7.4.
  return 6.4f + static_cast<float>(std::pow(2.5, (30 - quality) / 5.0) / 6.25);
}

// Packs the rows end to end with no padding, the layout that addFrame's pixel format declares with
// its alignment of 0. False when the size cannot be had or memory runs out.
bool gatherRows(const ImageFile& image, std::vector<std::uint8_t>& pixels) {
  const std::size_t stride = rowBytesOf(image);
  std::size_t bytes = 0;
  std::vector<std::uint8_t> scratch;
  if (!pixelBufferBytes(image.width, image.height, image.channels * image.bitDepth / 8, bytes) ||
      !allocateItems(pixels, bytes) || !allocateItems(scratch, stride))
    return false;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    std::uint8_t* to = pixels.data() + rowOffset(stride, y);
    const std::uint8_t* from = rowToWrite(image, y, to);
    // The row may come back from somewhere other than its place in the buffer; only then is there
    // anything to copy.
    if (from != to) std::memcpy(to, from, stride);
  }
  return true;
}

// Sets the basic info before the alpha channel's details and the colour, since libjxl checks both
// against it. Two or four channels mean that the last is alpha, so four become three colour
// channels and one extra.
bool describe(JxlEncoder* encoder, const ImageFile& image, bool lossless) {
  const bool alpha = image.channels == 2 || image.channels == 4;
  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = image.width;
  info.ysize = image.height;
  info.bits_per_sample = static_cast<std::uint32_t>(image.bitDepth);
  info.num_color_channels = image.channels <= 2 ? 1 : 3;
  info.num_extra_channels = alpha ? 1 : 0;
  info.alpha_bits = alpha ? info.bits_per_sample : 0;
  info.uses_original_profile = lossless ? JXL_TRUE : JXL_FALSE;  // lossless codes the samples as they are
  if (JxlEncoderSetBasicInfo(encoder, &info) != JXL_ENC_SUCCESS) return false;
  if (alpha) {
    JxlExtraChannelInfo extra;
    JxlEncoderInitExtraChannelInfo(JXL_CHANNEL_ALPHA, &extra);
    extra.bits_per_sample = info.bits_per_sample;
    if (JxlEncoderSetExtraChannelInfo(encoder, 0, &extra) != JXL_ENC_SUCCESS) return false;
  }
  // The picture's own profile takes precedence; without one the samples are declared sRGB, in its
  // grey form for one or two channels.
  if (!image.iccProfile.empty())
    return JxlEncoderSetICCProfile(encoder, image.iccProfile.data(), image.iccProfile.size()) == JXL_ENC_SUCCESS;
  JxlColorEncoding colour;
  JxlColorEncodingSetToSRGB(&colour, image.channels <= 2 ? JXL_TRUE : JXL_FALSE);
  return JxlEncoderSetColorEncoding(encoder, &colour) == JXL_ENC_SUCCESS;
}

// EXIF goes in its box after four bytes that give the TIFF header's offset (0: right after them).
bool addBoxes(JxlEncoder* encoder, const MetadataBlocks* metadata) {
  // Without metadata no box is asked for, which leaves libjxl free to write a bare codestream
  // instead of a container.
  if (!metadata || (metadata->exif.empty() && metadata->xmp.empty())) return true;
  if (JxlEncoderUseBoxes(encoder) != JXL_ENC_SUCCESS) return false;
  if (!metadata->exif.empty()) {
    std::vector<std::uint8_t> box(4, 0);
    box.insert(box.end(), metadata->exif.begin(), metadata->exif.end());
    if (JxlEncoderAddBox(encoder, "Exif", box.data(), box.size(), JXL_FALSE) != JXL_ENC_SUCCESS) return false;
  }
  if (!metadata->xmp.empty() &&
      JxlEncoderAddBox(encoder, "xml ", reinterpret_cast<const std::uint8_t*>(metadata->xmp.data()),
                       metadata->xmp.size(), JXL_FALSE) != JXL_ENC_SUCCESS)
    return false;
  // No box may be added after this.
  JxlEncoderCloseBoxes(encoder);
  return true;
}

// The settings belong to the encoder and are freed with it, so there is nothing to release here.
// The quality counts only when the frame is lossy.
bool addFrame(JxlEncoder* encoder, const ImageFile& image, const WriteOptions& options, bool lossless,
              const std::vector<std::uint8_t>& pixels) {
  JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(encoder, nullptr);
  if (!settings) return false;
  const JxlEncoderStatus set = lossless ? JxlEncoderSetFrameLossless(settings, JXL_TRUE)
                                        : JxlEncoderSetFrameDistance(settings, distanceOf(options.quality));
  const JxlPixelFormat format{static_cast<std::uint32_t>(image.channels),
                              image.bitDepth == 16 ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  return set == JXL_ENC_SUCCESS &&
         JxlEncoderAddImageFrame(settings, &format, pixels.data(), pixels.size()) == JXL_ENC_SUCCESS;
}

// The coded file, grown as libjxl asks for room.
bool codedBytes(JxlEncoder* encoder, std::vector<std::uint8_t>& out) {
  out.resize(1 << 16);
  std::size_t used = 0;
  for (;;) {
    // Taken afresh on each pass, because growing the vector can move its bytes.
    std::uint8_t* next = out.data() + used;
    std::size_t room = out.size() - used;
    const JxlEncoderStatus status = JxlEncoderProcessOutput(encoder, &next, &room);
    // libjxl lowers `room` by what it wrote. A first pass that fills all 65536 bytes leaves room 0
    // and used 65536; the buffer doubles to 131072 and the next pass goes on at 65536.
    used = out.size() - room;
    if (status == JXL_ENC_SUCCESS) {
      out.resize(used);
      return true;
    }
    if (status != JXL_ENC_NEED_MORE_OUTPUT || !allocateItems(out, out.size() * 2)) return false;
  }
}

}  // namespace

bool writeJxlFile(std::FILE* file, const std::string& path, const ImageFile& image, const WriteOptions& options,
                  std::string& error) {
  const std::unique_ptr<JxlEncoder, EncoderDeleter> encoder(JxlEncoderCreate(nullptr));
  std::unique_ptr<void, RunnerDeleter> runner(
      options.threads > 1 ? JxlThreadParallelRunnerCreate(nullptr, static_cast<std::size_t>(options.threads))
                          : nullptr);
  std::vector<std::uint8_t> pixels, bytes;
  if (!encoder || !gatherRows(image, pixels) ||
      (runner &&
       JxlEncoderSetParallelRunner(encoder.get(), JxlThreadParallelRunner, runner.get()) != JXL_ENC_SUCCESS)) {
    error = "cannot write " + quoted(path) + ": out of memory";
    return false;
  }
  // Lossless when asked, or when the input was coded so and no quality was chosen.
  const bool lossless = options.lossless || (image.storage.lossless && !options.qualityGiven);
  const bool coded = describe(encoder.get(), image, lossless) && addBoxes(encoder.get(), options.metadata) &&
                     addFrame(encoder.get(), image, options, lossless, pixels);
  // Tells libjxl that no frame or box follows; without it the output would never reach its
  // successful end.
  JxlEncoderCloseInput(encoder.get());
  if (!coded || !codedBytes(encoder.get(), bytes)) {
    error = "cannot write " + quoted(path) + ": libjxl could not encode the picture (error " +
            std::to_string(static_cast<int>(JxlEncoderGetError(encoder.get()))) + ")";
    return false;
  }
  // Progress is told once, for the full height, after the encoding; a stop asked for here comes
  // before the first byte is written.
  if (!rowsMayGoOn(options.progress, 1, 1, image.height)) {
    error = stoppedWhile("writing", path);
    return false;
  }
  if (std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size()) return true;
  error = "cannot write " + quoted(path) + ": " + std::strerror(errno);
  return false;
}
