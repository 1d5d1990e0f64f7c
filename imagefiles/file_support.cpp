// Shared file helpers of the image files (see file_support.h).
#include "imagefiles/file_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "hostkit/checked_size.h"
#include "imagefiles/file_names.h"
#include "imagefiles/input_file.h"

namespace {

// Keeps the figure short at each size: 250,000,000 pixels give "250", 12,340,000 give "12.3" and
// 500,000 give "0.50", so a small picture doesn't read as 0.
std::string megapixels(double pixels) {
  const double millions = pixels / 1e6;
  char text[32];
  std::snprintf(text, sizeof text, millions >= 100 ? "%.0f" : millions >= 1 ? "%.1f" : "%.2f", millions);
  return text;
}

}  // namespace

bool openFile(const std::string& path, const char* mode, File& file, std::string& error) {
  file.reset(std::fopen(path.c_str(), mode));
  if (!file) error = "cannot open " + quoted(path) + ": " + std::strerror(errno);
  return file != nullptr;
}

bool openRegularFile(const std::string& path, File& file, std::uint64_t& size, std::string& error) {
  InputFile input;
  if (!openInputFile(path, input, error)) return false;
  file.reset(openInputStream(input));
  if (!file) {
    error = "cannot open " + quoted(path) + ": " + std::strerror(errno);
    return false;
  }
  // Set only on success; a refused file leaves the caller's size as it was.
  size = input.size;
  return true;
}

// An empty file and a failed fstat both come back as 0, so a caller can't tell them apart.
std::uint64_t fileBytesOf(std::FILE* file) {
  struct stat info {};
  return fstat(fileno(file), &info) == 0 && info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

bool pixelBufferBytes(std::uint32_t width, std::uint32_t height, int channels, std::size_t& bytes) {
  // 4 GiB of samples is far beyond any image we take, and the plug-in's own
  // limit (a WorkImage under 2^32 bytes) refuses such an image anyway.
  constexpr std::uint64_t kMaxBytes = std::uint64_t{1} << 32;
  std::size_t wanted = 0;
  // The sign is tested before the cast, which would turn a negative count into a huge one. A width
  // or height of 0 passes and gives 0 bytes.
  if (channels <= 0 || !hostkit::checkedImageBytes(width, height, static_cast<std::uint64_t>(channels), &wanted))
    return false;
  // Exactly 2^32 bytes still pass here where size_t has 64 bits; with 32 bits the checked product
  // has already refused them.
  if (static_cast<std::uint64_t>(wanted) > kMaxBytes) return false;
  bytes = wanted;
  return true;
}

std::size_t rowOffset(std::size_t stride, std::uint32_t row) {
  std::size_t offset = 0;
  // The result is ignored, so the row must lie inside the buffer: a product that overflowed would
  // leave the offset at 0, the first row.
  hostkit::checkedProduct(stride, row, &offset);  // within a buffer that exists, so it fits
  return offset;
}

// A real picture is rarely more than this many times its file.
constexpr std::uint64_t kLikelyRatio = 64;

bool rowsGoToSink(const ReadOptions& options, const ImageFile& image, std::size_t pictureBytes,
                  std::uint64_t dataBytes) {
  const RowSink& sink = options.sink;
  // The caller's takes is asked last, once the sink is complete and the data suffices: a picture
  // of 6,400,000 bytes needs at least 100,000 bytes of data.
  return sink.takes && sink.rows && sink.filled && dataBytes >= pictureBytes / kLikelyRatio &&
         sink.takes(sink.context, image);
}

// Never shrinks, and keeps to total only if needed does. With a total of 100,000,000 and 100,000
// bytes of data, the first reservation is 6,400,000 bytes; it then doubles to 12,800,000,
// 25,600,000 and 51,200,000, and the next step takes the whole total.
bool growPixels(std::vector<std::uint8_t>& pixels, std::size_t needed, std::size_t total, std::uint64_t dataBytes) {
  if (needed <= pixels.size()) return true;
  try {
    if (needed > pixels.capacity()) {
      // Comparing with the divided total first keeps the multiplication by 64 from overflowing on
      // a huge file.
      const std::uint64_t likely = dataBytes > total / kLikelyRatio ? total : dataBytes * kLikelyRatio;
      const std::size_t step = pixels.capacity() == 0 ? static_cast<std::size_t>(likely) : pixels.capacity();
      // Past half the total, doubling would overshoot it or overflow, so the rest is taken at
      // once.
      const std::size_t grown = step > total / 2 ? total : std::max(step, pixels.capacity() * 2);
      // The needed size wins over a smaller estimate, such as the 0 that comes from no data.
      // Reserving first means the resize below doesn't reallocate.
      pixels.reserve(std::max(needed, std::min(grown, total)));
    }
    pixels.resize(needed);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

bool withinPixelLimit(const std::string& path, std::uint64_t width, std::uint64_t height, const ReadOptions& options,
                      std::string& error) {
  // Both are at most 2^32, so the product cannot overflow 64 bits.
  const std::uint64_t pixels = width * height;
  // Tested before the pixel limit, so a picture that breaks both gets this message, which has no
  // hint about raising a limit. A largestSide of 0 turns the test off.
  if (options.largestSide != 0 && (width > options.largestSide || height > options.largestSide)) {
    error = quoted(path) + " is " + std::to_string(width) + " x " + std::to_string(height) + " pixels, more than the " +
            std::to_string(options.largestSide) + " on a side that " + options.largestSideOf + " holds";
    return false;
  }
  if (pixels <= options.maxPixels) return true;
  error = quoted(path) + " declares " + std::to_string(width) + " x " + std::to_string(height) + " pixels (" +
          megapixels(static_cast<double>(pixels)) + " megapixels), more than the limit of " +
          megapixels(static_cast<double>(options.maxPixels)) + " megapixels";
  if (!options.limitOption.empty()) error += "; " + options.limitOption + " raises it";
  return false;
}

bool holdsEnoughData(const std::string& path, const char* format, std::uint64_t decodedBytes, std::uint64_t densest,
                     std::uint64_t fileBytes, std::string& error) {
  // Rounds down and is held against the whole file, headers included, so passing doesn't prove the
  // data complete. At 1000 to 1, 3,000,000 decoded bytes need 3000. The divisor must not be 0.
  const std::uint64_t needed = decodedBytes / densest;
  if (fileBytes >= needed) return true;
  error = unreadable(path, format, ReadFault::Truncated,
                     "its declared size needs at least " + std::to_string(needed) + " bytes of data, the file holds " +
                         std::to_string(fileBytes));
  return false;
}

std::string unreadable(const std::string& path, const char* format, ReadFault fault, const std::string& detail) {
  // Indexed by the value of ReadFault, so the words must stay in the order of its enumerators, and
  // a new one needs its entry here.
  static const char* const kWords[] = {"damaged", "truncated", "valid but of a kind not read here", "out of memory"};
  std::string line = quoted(path) + " is not a readable " + format + " file: " + kWords[static_cast<int>(fault)];
  return detail.empty() ? line : line + " (" + detail + ")";
}

std::string outOfMemory(const std::string& path, std::size_t bytes) {
  char needed[48];
  std::snprintf(needed, sizeof needed, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return "out of memory reading " + quoted(path) + ": its pixels need " + needed;
}

// The extern declaration in the header gives this array external linkage; a const at namespace
// scope would otherwise be private to this file.
const char kStoppedByCaller[] = "stopped by the caller";

bool rowsMayGoOn(const RowProgress& progress, std::uint64_t done, std::uint64_t total, std::uint32_t rows) {
  if (!progress.report || total == 0) return true;
  // Multiplies before dividing so that small counts keep their precision: 3 of 7 units over 100
  // rows report row 42. Reaching or passing the total reports exactly the last count, never more
  // than rows.
  const std::uint64_t scaled = done >= total ? rows : done * rows / total;
  return progress.report(progress.context, static_cast<std::uint32_t>(scaled), rows);
}

std::string stoppedWhile(const char* doing, const std::string& path) {
  return std::string(doing) + " " + quoted(path) + " was stopped";
}
