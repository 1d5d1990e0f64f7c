// JPEG XL reading (see jxl_file.h). libjxl decodes from the one buffer of the
// file's bytes, on this process's processors, into the picture's own rows.
#include "imagefiles/jxl_file.h"

#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <memory>

#include <jxl/decode.h>
#include <jxl/encode.h>  // JxlColorEncodingSetToSRGB
#include <jxl/thread_parallel_runner.h>

#include "imagefiles/file_names.h"
#include "imagefiles/file_support.h"
#include "imagefiles/input_bytes.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct DecoderDeleter {
  void operator()(JxlDecoder* decoder) const { JxlDecoderDestroy(decoder); }
};
using DecoderPtr = std::unique_ptr<JxlDecoder, DecoderDeleter>;
struct RunnerDeleter {
  void operator()(void* runner) const { JxlThreadParallelRunnerDestroy(runner); }
};
using RunnerPtr = std::unique_ptr<void, RunnerDeleter>;

// A decoder of `data` (which must outlive it) for `events`, on `threads` processors.
bool startDecoder(const Bytes& data, int events, int threads, DecoderPtr& decoder, RunnerPtr& runner) {
  decoder.reset(JxlDecoderCreate(nullptr));
  if (!decoder || JxlDecoderSubscribeEvents(decoder.get(), events) != JXL_DEC_SUCCESS) return false;
  if (threads > 1) {
    runner.reset(JxlThreadParallelRunnerCreate(nullptr, static_cast<std::size_t>(threads)));
    if (!runner || JxlDecoderSetParallelRunner(decoder.get(), JxlThreadParallelRunner, runner.get()) != JXL_DEC_SUCCESS)
      return false;
  }
  // The input is left open: a file cut short then asks for more (and is told
  // truncated), where a closed one fails as an error like any other.
  return JxlDecoderSetInput(decoder.get(), data.data(), data.size()) == JXL_DEC_SUCCESS;
}

// libjxl as Debian builds it prints a line on standard error for every fault
// it meets; the reader's own line names the file once, so the decoder's go to
// /dev/null while it works. The reading thread is the only one of the command
// that writes there meanwhile (libjxl's own threads print nothing else).
struct QuietDecoder {
  int saved = -1;
  QuietDecoder() {
    std::fflush(stderr);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    saved = null >= 0 ? fcntl(2, F_DUPFD_CLOEXEC, 0) : -1;
    if (saved >= 0) dup2(null, 2);
    if (null >= 0) close(null);
  }
  ~QuietDecoder() {
    if (saved < 0) return;
    dup2(saved, 2);
    close(saved);
  }
  QuietDecoder(const QuietDecoder&) = delete;
  QuietDecoder& operator=(const QuietDecoder&) = delete;
};

// What the reading has learnt so far, between the decoder's events.
struct Reading {
  const ReadOptions* options;
  const std::string* path;
  ImageFile* image;
  JxlPixelFormat format{};
};

bool takeBasicInfo(JxlDecoder* decoder, Reading& r, std::string& error) {
  JxlBasicInfo info;
  if (JxlDecoderGetBasicInfo(decoder, &info) != JXL_DEC_SUCCESS) {
    error = unreadable(*r.path, "JPEG XL", ReadFault::Damaged, "its header cannot be read");
    return false;
  }
  if (!withinPixelLimit(*r.path, info.xsize, info.ysize, *r.options, error)) return false;
  ImageFile& image = *r.image;
  // Turned as the codestream says: a quarter turn swaps the sides.
  const bool turned = info.orientation >= JXL_ORIENT_TRANSPOSE;
  image.width = turned ? info.ysize : info.xsize;
  image.height = turned ? info.xsize : info.ysize;
  image.channels = static_cast<int>(info.num_color_channels) + (info.alpha_bits > 0 ? 1 : 0);
  image.sourceBitDepth = static_cast<int>(info.bits_per_sample);
  image.bitDepth = r.options->sixteenBits && info.bits_per_sample > 8 && info.exponent_bits_per_sample == 0 ? 16 : 8;
  if (info.bits_per_sample > 8 && info.exponent_bits_per_sample > 0 && r.options->sixteenBits) image.bitDepth = 16;
  image.storage.lossless = info.uses_original_profile != 0;
  r.format = JxlPixelFormat{static_cast<std::uint32_t>(image.channels),
                            image.bitDepth == 16 ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  if (info.have_animation)
    image.leftOut.push_back(
        "the frames of its animation after the first are left out: only the first picture of an "
        "animated JPEG XL is read");
  return true;
}

bool isSrgb(const JxlColorEncoding& colour) {
  return colour.white_point == JXL_WHITE_POINT_D65 && colour.transfer_function == JXL_TRANSFER_FUNCTION_SRGB &&
         (colour.color_space == JXL_COLOR_SPACE_GRAY || colour.primaries == JXL_PRIMARIES_SRGB);
}

// The profile of the decoded pixels; none for sRGB, which every output assumes.
// A lossy (XYB) picture is asked for in sRGB: libjxl would give one whose
// original colour is an ICC profile in linear light, which no output wants.
void takeColour(JxlDecoder* decoder, Reading& r) {
  JxlColorEncoding colour;
  if (!r.image->storage.lossless) {
    JxlColorEncodingSetToSRGB(&colour, r.image->channels <= 2 ? JXL_TRUE : JXL_FALSE);
    JxlDecoderSetPreferredColorProfile(decoder, &colour);
  }
  if (JxlDecoderGetColorAsEncodedProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &colour) == JXL_DEC_SUCCESS &&
      isSrgb(colour))
    return;
  std::size_t size = 0;
  if (JxlDecoderGetICCProfileSize(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) != JXL_DEC_SUCCESS) return;
  if (size > r.options->maxAncillaryBytes) {
    r.image->leftOut.push_back("the ICC profile is left out: it exceeds the ancillary data cap");
    return;
  }
  r.image->iccProfile.resize(size);
  if (JxlDecoderGetColorAsICCProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, r.image->iccProfile.data(),
                                     size) != JXL_DEC_SUCCESS)
    r.image->iccProfile.clear();
}

bool giveBuffer(JxlDecoder* decoder, Reading& r, std::string& error) {
  ImageFile& image = *r.image;
  std::size_t bytes = 0, wanted = 0;
  if (!pixelBufferBytes(image.width, image.height, image.channels * image.bitDepth / 8, bytes) ||
      JxlDecoderImageOutBufferSize(decoder, &r.format, &wanted) != JXL_DEC_SUCCESS || wanted != bytes ||
      !allocateItems(image.pixels, bytes)) {
    error = outOfMemory(*r.path, bytes);
    return false;
  }
  if (JxlDecoderSetImageOutBuffer(decoder, &r.format, image.pixels.data(), bytes) == JXL_DEC_SUCCESS) return true;
  error = unreadable(*r.path, "JPEG XL", ReadFault::Damaged, "libjxl refuses its picture's layout");
  return false;
}

}  // namespace

bool readJxlFile(const InputFile& input, const ReadOptions& options, ImageFile& image, std::string& error) {
  const std::string& path = input.name;
  Bytes data;
  DecoderPtr decoder;
  RunnerPtr runner;
  if (!readInputBytes(input, data, error)) return false;
  if (!startDecoder(data, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE, options.threads, decoder,
                    runner)) {
    error = outOfMemory(path, 0);
    return false;
  }
  Reading r{&options, &path, &image};
  const QuietDecoder quiet;
  for (;;) {
    const JxlDecoderStatus status = JxlDecoderProcessInput(decoder.get());
    if (status == JXL_DEC_BASIC_INFO && !takeBasicInfo(decoder.get(), r, error)) return false;
    if (status == JXL_DEC_COLOR_ENCODING) takeColour(decoder.get(), r);
    if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER && !giveBuffer(decoder.get(), r, error)) return false;
    if (status == JXL_DEC_FULL_IMAGE || status == JXL_DEC_SUCCESS) break;  // the first frame is all that is read
    if (status == JXL_DEC_NEED_MORE_INPUT) {
      error = unreadable(path, "JPEG XL", ReadFault::Truncated, "the file ends before its picture does");
      return false;
    }
    if (status == JXL_DEC_ERROR) {
      error = unreadable(path, "JPEG XL", ReadFault::Damaged, "libjxl cannot decode it");
      return false;
    }
  }
  if (!image.pixels.empty() && rowsMayGoOn(options.progress, 1, 1, image.height)) return true;
  error = image.pixels.empty() ? unreadable(path, "JPEG XL", ReadFault::Damaged, "it holds no picture")
                               : stoppedWhile("reading", path);
  return false;
}

namespace {

// Where a box's bytes go as the decoder gives them, grown as it asks, never past the cap.
struct BoxTarget {
  const char* item = nullptr;  // "EXIF" or "XMP"; null: a box not kept
  Bytes bytes;
  bool tooLarge = false;
};

bool growBox(JxlDecoder* decoder, BoxTarget& box, std::size_t cap) {
  const std::size_t left = JxlDecoderReleaseBoxBuffer(decoder);
  const std::size_t used = box.bytes.size() - left;
  const std::size_t next = std::max<std::size_t>(box.bytes.size() * 2, 4096);
  if (next > cap) {
    box.tooLarge = true;
    return false;
  }
  box.bytes.resize(next);
  return JxlDecoderSetBoxBuffer(decoder, box.bytes.data() + used, next - used) == JXL_DEC_SUCCESS;
}

// The box that ends here, into its place in `blocks`.
void finishBox(JxlDecoder* decoder, BoxTarget& box, MetadataBlocks& blocks, std::vector<std::string>& notices) {
  if (!box.item) return;
  const std::size_t left = JxlDecoderReleaseBoxBuffer(decoder);
  box.bytes.resize(box.bytes.size() - left);
  const char* item = box.item;
  box.item = nullptr;
  if (box.tooLarge) {
    notices.push_back(std::string("the ") + item + " is left out (its JPEG XL box exceeds the ancillary data cap)");
    return;
  }
  if (std::strcmp(item, "XMP") == 0) {
    blocks.xmp.assign(box.bytes.begin(), box.bytes.end());
    return;
  }
  // An Exif box starts with the offset of the TIFF header after its first four bytes.
  const std::uint64_t offset = box.bytes.size() >= 4
                                   ? (std::uint64_t{box.bytes[0]} << 24 | std::uint64_t{box.bytes[1]} << 16 |
                                      std::uint64_t{box.bytes[2]} << 8 | box.bytes[3])
                                   : UINT64_MAX;
  if (offset > box.bytes.size() - 4)
    notices.push_back("the EXIF is left out (its JPEG XL box's header offset lies past its end)");
  else
    blocks.exif.assign(box.bytes.begin() + 4 + static_cast<std::ptrdiff_t>(offset), box.bytes.end());
}

void startBox(JxlDecoder* decoder, BoxTarget& box, const MetadataBlocks& blocks) {
  JxlBoxType type;
  if (JxlDecoderGetBoxType(decoder, type, JXL_TRUE) != JXL_DEC_SUCCESS) return;
  if (std::memcmp(type, "Exif", 4) == 0 && blocks.exif.empty()) box.item = "EXIF";
  if (std::memcmp(type, "xml ", 4) == 0 && blocks.xmp.empty()) box.item = "XMP";
  if (!box.item) return;
  box.bytes.assign(4096, 0);
  box.tooLarge = false;
  JxlDecoderSetBoxBuffer(decoder, box.bytes.data(), box.bytes.size());
}

}  // namespace

void readJxlMetadata(const InputFile& input, std::size_t cap, MetadataBlocks& blocks,
                     std::vector<std::string>& notices) {
  Bytes data;
  std::string error;
  DecoderPtr decoder;
  RunnerPtr runner;
  if (!readInputBytes(input, data, error) || !startDecoder(data, JXL_DEC_BOX, 1, decoder, runner)) return;
  JxlDecoderSetDecompressBoxes(decoder.get(), JXL_TRUE);
  BoxTarget box;
  const QuietDecoder quiet;
  // libjxl turns the pixels as the codestream says: EXIF's orientation no longer applies to them.
  blocks.pixelsUpright = true;
  for (;;) {
    const JxlDecoderStatus status = JxlDecoderProcessInput(decoder.get());
    if (status == JXL_DEC_BOX_NEED_MORE_OUTPUT) {
      if (!growBox(decoder.get(), box, cap)) finishBox(decoder.get(), box, blocks, notices);
      continue;
    }
    finishBox(decoder.get(), box, blocks, notices);
    if (status != JXL_DEC_BOX) return;  // the end, or a file the pixels' reader names
    startBox(decoder.get(), box, blocks);
  }
}
