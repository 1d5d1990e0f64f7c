// libtiff's handlers and its stream over the input, read by offset from the
// one descriptor (see tiff_reading.h). libtiff's process-wide handlers are
// silenced; each open file notes its own complaints.
#include "imagefiles/tiff_reading.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <tiffio.h>

#include "hostkit/checked_size.h"
#include "imagefiles/file_support.h"

namespace tiff_reading {

void silence() {
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
}

int noteComplaint(TIFF*, void* context, const char* module, const char* format, va_list args) {
  auto* complaint = static_cast<TiffComplaint*>(context);
  if (complaint->message[0] == '\0') {
    char text[200];
    std::vsnprintf(text, sizeof text, format, args);
    std::snprintf(complaint->message, sizeof complaint->message, "%s: %s", module ? module : "libtiff", text);
  }
  return 1;
}

// libtiff skips a tag whose data lies past the end of the file with only a
// warning and reads on: a cut palette file would come out as its indices.
int noteWarning(TIFF*, void* context, const char*, const char* format, va_list args) {
  auto* complaint = static_cast<TiffComplaint*>(context);
  char text[200];
  std::vsnprintf(text, sizeof text, format, args);
  if (complaint->warning[0] == '\0') std::snprintf(complaint->warning, sizeof complaint->warning, "%s", text);
  // A decoder that meets the end of its data may only warn and fill the rest
  // (libjpeg inside libtiff does, and the fax decoders): that is a cut file.
  const bool ended = std::strstr(text, "Premature end") || std::strstr(text, "Premature EOF");
  if (ended && complaint->dataEnded[0] == '\0')
    std::snprintf(complaint->dataEnded, sizeof complaint->dataEnded, "%s", text);
  static const char kUnread[] = "IO error during reading of \"";
  const char* tag = std::strstr(text, kUnread);
  if (complaint->unreadTag[0] != '\0' || !tag) return 1;
  tag += sizeof kUnread - 1;
  const std::size_t length = std::strcspn(tag, "\"");
  std::snprintf(complaint->unreadTag, sizeof complaint->unreadTag, "%.*s", static_cast<int>(length), tag);
  return 1;
}

struct OptionsFreer {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// No single allocation of libtiff's own may exceed this: the strip and tag
// buffers of a real file are far smaller, a forged header's can be gigabytes.
// The codecs that decode a whole strip at once (WebP, LERC, JBIG, SGILog)
// get a buffer of what the strip declares: a file must hold at least a
// thousandth of that, which real ones always do.
tmsize_t largestAllocation(std::uint64_t fileBytes) {
  constexpr std::uint64_t kFloor = std::uint64_t{64} << 20, kCeiling = std::uint64_t{1} << 30;
  const std::uint64_t scaled = fileBytes >= kCeiling / 1024 ? kCeiling : fileBytes * 1024;
  return static_cast<tmsize_t>(std::max(kFloor, scaled));
}

tmsize_t readStream(thandle_t handle, void* into, tmsize_t bytes) {
  auto* stream = static_cast<TiffStream*>(handle);
  if (bytes < 0) return -1;
  const long long got = readInputAt(*stream->file, stream->at, into, static_cast<std::size_t>(bytes));
  if (got > 0) stream->at += static_cast<std::uint64_t>(got);
  return static_cast<tmsize_t>(got);
}

tmsize_t refuseWrite(thandle_t, void*, tmsize_t) { return -1; }

toff_t seekStream(thandle_t handle, toff_t offset, int whence) {
  auto* stream = static_cast<TiffStream*>(handle);
  const std::uint64_t base = whence == SEEK_CUR ? stream->at : whence == SEEK_END ? stream->file->size : 0;
  stream->at = base + offset;  // past the end, reads come back short
  return stream->at;
}

int keepOpen(thandle_t) { return 0; }  // the descriptor is the InputFile's
toff_t streamSize(thandle_t handle) { return static_cast<TiffStream*>(handle)->file->size; }
int noMapping(thandle_t, void**, toff_t*) { return 0; }
void noUnmapping(thandle_t, void*, toff_t) {}

Tiff openForReading(TiffStream& stream, const std::string& path, TiffComplaint& complaint) {
  std::unique_ptr<TIFFOpenOptions, OptionsFreer> options(TIFFOpenOptionsAlloc());
  if (!options) return Tiff();
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), largestAllocation(stream.file->size));
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), noteComplaint, &complaint);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), noteWarning, &complaint);
  return Tiff(TIFFClientOpenExt(path.c_str(), "rm", &stream, readStream, refuseWrite, seekStream, keepOpen, streamSize,
                                noMapping, noUnmapping, options.get()));
}

}  // namespace tiff_reading
