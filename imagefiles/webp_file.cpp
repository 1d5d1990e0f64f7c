// WebP reading (see webp_file.h). The container is taken apart by libwebp's
// demuxer, the first frame decoded incrementally from memory straight into
// the picture's rows (or the caller's sink), so progress is told and a stop
// is acted on within a piece of the data.
#include "imagefiles/webp_file.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <webp/decode.h>
#include <webp/demux.h>

#include "imagefiles/file_names.h"
#include "imagefiles/file_support.h"
#include "imagefiles/input_bytes.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct DemuxDeleter {
  void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};
using DemuxPtr = std::unique_ptr<WebPDemuxer, DemuxDeleter>;

struct DecoderDeleter {
  void operator()(WebPIDecoder* decoder) const { WebPIDelete(decoder); }
};
using DecoderPtr = std::unique_ptr<WebPIDecoder, DecoderDeleter>;

std::uint32_t littleEndian24(const std::uint8_t* p) {
  return p[0] | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
}

// A VP8X header's canvas is checked before the demuxer sees it: the demuxer
// refuses a canvas of 2^32 pixels or more as damage, and a bomb should get
// the limit's own line.
bool canvasWithinLimit(const Bytes& data, const std::string& path, const ReadOptions& options, std::string& error) {
  if (data.size() < 30 || std::memcmp(data.data() + 12, "VP8X", 4) != 0) return true;
  const std::uint64_t width = std::uint64_t{littleEndian24(data.data() + 24)} + 1;
  const std::uint64_t height = std::uint64_t{littleEndian24(data.data() + 27)} + 1;
  return withinPixelLimit(path, width, height, options, error);
}

bool openDemux(const Bytes& data, const std::string& path, DemuxPtr& demux, std::string& error) {
  const WebPData whole{data.data(), data.size()};
  WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
  demux.reset(WebPDemuxPartial(&whole, &state));
  if (demux && state == WEBP_DEMUX_DONE) return true;
  error = state == WEBP_DEMUX_PARSE_ERROR
              ? unreadable(path, "WebP", ReadFault::Damaged, "its RIFF chunks do not make up a WebP picture")
              : unreadable(path, "WebP", ReadFault::Truncated, "the file ends before its chunks do");
  return false;
}

// A lossy frame is a VP8 key frame, whose every macroblock of 16 x 16 pixels
// codes its luma and chroma modes with fixed probabilities: at least 3 bits
// (DC prediction, 2.2 and 0.85 bits). Two bits a macroblock is a bound no
// real file comes near (a flat grey 16383 x 16383 picture takes 3.6), and one
// whose frame holds less is cut or starved: refused before its pixels are had.
bool lossyFrameHoldsEnough(const WebPIterator& frame, const std::string& path, std::string& error) {
  const std::uint64_t macroblocks = (std::uint64_t{static_cast<std::uint32_t>(frame.width)} + 15) / 16 *
                                    ((static_cast<std::uint32_t>(frame.height) + 15) / 16);
  const std::uint64_t needed = macroblocks / 4;
  if (frame.fragment.size >= needed) return true;
  error = unreadable(path, "WebP", ReadFault::Truncated,
                     "its declared size needs at least " + std::to_string(needed) +
                         " bytes of data, its picture holds " + std::to_string(frame.fragment.size));
  return false;
}

std::string decodeFailure(VP8StatusCode status, const std::string& path, std::size_t bytes) {
  switch (status) {
    case VP8_STATUS_NOT_ENOUGH_DATA:
    case VP8_STATUS_SUSPENDED:
      return unreadable(path, "WebP", ReadFault::Truncated, "its picture's data ends before the picture does");
    case VP8_STATUS_OUT_OF_MEMORY: return outOfMemory(path, bytes);
    case VP8_STATUS_UNSUPPORTED_FEATURE: return unreadable(path, "WebP", ReadFault::Unsupported, "");
    default: return unreadable(path, "WebP", ReadFault::Damaged, "libwebp cannot decode its picture");
  }
}

// Where the decoder puts a frame: `rows` apart by `stride`, `height` of them.
struct FrameTarget {
  std::uint8_t* rows = nullptr;
  std::size_t stride = 0;
  int channels = 3;
};

// The frame's bitstream fed to the decoder a piece at a time (it decodes from
// the one buffer, nothing is copied), the rows done reported between pieces.
bool decodeFrame(const WebPIterator& frame, const FrameTarget& target, const ReadOptions& options,
                 const std::string& path, std::string& error) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return false;
  const auto width = static_cast<std::size_t>(frame.width), height = static_cast<std::size_t>(frame.height);
  config.output.colorspace = target.channels == 4 ? MODE_RGBA : MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = target.rows;
  config.output.u.RGBA.stride = static_cast<int>(target.stride);
  config.output.u.RGBA.size = target.stride * (height - 1) + width * static_cast<std::size_t>(target.channels);
  config.options.use_threads = options.threads > 1;
  DecoderPtr decoder(WebPIDecode(nullptr, 0, &config));
  if (!decoder) {
    error = outOfMemory(path, config.output.u.RGBA.size);
    return false;
  }
  const std::size_t total = frame.fragment.size, piece = std::max<std::size_t>(total / 16, 256 * 1024);
  for (std::size_t given = std::min(total, piece);; given = std::min(total, given + piece)) {
    const VP8StatusCode status = WebPIUpdate(decoder.get(), frame.fragment.bytes, given);
    if (status == VP8_STATUS_OK) return true;
    if (status != VP8_STATUS_SUSPENDED || given == total) {
      error = decodeFailure(status, path, config.output.u.RGBA.size);
      return false;
    }
    int rowsDone = 0;
    WebPIDecGetRGB(decoder.get(), &rowsDone, nullptr, nullptr, nullptr);
    if (!rowsMayGoOn(options.progress, static_cast<std::uint64_t>(std::max(rowsDone, 0)), height,
                     static_cast<std::uint32_t>(height))) {
      error = stoppedWhile("reading", path);
      return false;
    }
  }
}

// The canvas's description from the container and the first frame.
bool describe(const WebPDemuxer* demux, const WebPIterator& frame, const std::string& path, const ReadOptions& options,
              ImageFile& image, std::string& error) {
  image.width = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH);
  image.height = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
  if (!withinPixelLimit(path, image.width, image.height, options, error)) return false;
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(frame.fragment.bytes, frame.fragment.size, &features) != VP8_STATUS_OK) {
    error = unreadable(path, "WebP", ReadFault::Damaged, "its first picture has no sound header");
    return false;
  }
  const bool covers = frame.x_offset == 0 && frame.y_offset == 0 &&
                      static_cast<std::uint32_t>(frame.width) == image.width &&
                      static_cast<std::uint32_t>(frame.height) == image.height;
  // A frame smaller than its canvas leaves the rest transparent.
  image.channels = (WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS) & ALPHA_FLAG) || frame.has_alpha || !covers ? 4 : 3;
  image.storage.lossless = features.format == 2;
  return features.format == 2 || lossyFrameHoldsEnough(frame, path, error);
}

void takeProfile(const WebPDemuxer* demux, const ReadOptions& options, ImageFile& image) {
  WebPChunkIterator chunk;
  if (!WebPDemuxGetChunk(demux, "ICCP", 1, &chunk)) return;
  if (chunk.chunk.size <= options.maxAncillaryBytes)
    image.iccProfile.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
  else
    image.leftOut.push_back("the ICC profile is left out: its chunk exceeds the ancillary data cap");
  WebPDemuxReleaseChunkIterator(&chunk);
}

void nameLaterFrames(const WebPDemuxer* demux, ImageFile& image) {
  const std::uint32_t frames = WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT);
  if (frames <= 1) return;
  image.leftOut.push_back(std::to_string(frames - 1) + (frames == 2 ? " frame" : " frames") +
                          " of its animation left out: only the first picture of an animated WebP is read");
}

// The first frame into the picture's own rows, or the sink's when it takes a picture this whole file likely fills.
bool readFirstFrame(const WebPIterator& frame, std::uint64_t fileBytes, const ReadOptions& options, ImageFile& image,
                    const std::string& path, std::string& error) {
  std::size_t bytes = 0;
  if (!pixelBufferBytes(image.width, image.height, image.channels, bytes)) {
    error = outOfMemory(path, SIZE_MAX);
    return false;
  }
  FrameTarget target{nullptr, rowBytesOf(image), image.channels};
  const bool sunk = image.channels == 3 && rowsGoToSink(options, image, bytes, fileBytes);
  if (sunk) {
    target.rows = options.sink.rows(options.sink.context, image, 0, image.height, &target.stride);
  } else if (allocateItems(image.pixels, bytes)) {
    target.rows = image.pixels.data() + rowOffset(target.stride, static_cast<std::uint32_t>(frame.y_offset)) +
                  static_cast<std::size_t>(frame.x_offset) * static_cast<std::size_t>(image.channels);
  }
  if (!target.rows) {
    error = outOfMemory(path, bytes);
    return false;
  }
  if (!decodeFrame(frame, target, options, path, error)) return false;
  if (sunk) options.sink.filled(options.sink.context, image, 0, image.height);
  return true;
}

}  // namespace

bool readWebpFile(const InputFile& input, const ReadOptions& options, ImageFile& image, std::string& error) {
  const std::string& path = input.name;
  Bytes data;
  DemuxPtr demux;
  if (!readInputBytes(input, data, error) || !canvasWithinLimit(data, path, options, error) ||
      !openDemux(data, path, demux, error))
    return false;
  WebPIterator frame;
  if (!WebPDemuxGetFrame(demux.get(), 1, &frame)) {
    error = unreadable(path, "WebP", ReadFault::Damaged, "it holds no picture");
    return false;
  }
  const bool read = describe(demux.get(), frame, path, options, image, error) &&
                    readFirstFrame(frame, data.size(), options, image, path, error);
  WebPDemuxReleaseIterator(&frame);
  if (!read) return false;
  takeProfile(demux.get(), options, image);
  nameLaterFrames(demux.get(), image);
  if (rowsMayGoOn(options.progress, 1, 1, image.height)) return true;
  error = stoppedWhile("reading", path);
  return false;
}
