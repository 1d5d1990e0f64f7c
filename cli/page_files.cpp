// Pages, metadata and orientation of one file's job (see page_files.h).
#include "cli/page_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#include <utility>

#include "imagefiles/file_names.h"

namespace {

// Compares device and inode rather than path text, so an output that is a link to the input, or
// the same path spelt another way, still matches. `target` is set only on a match.
bool isOutputOf(const PlannedFile& file, const InputFile& input, std::string& target) {
  for (const std::string& output : {file.output, file.compare}) {
    struct stat info {};
    // An output that does not exist yet fails stat and so cannot be the input; standard output has
    // no path to look up.
    if (output.empty() || output == kStandardStream || stat(output.c_str(), &info) != 0) continue;
    if (static_cast<std::uint64_t>(info.st_dev) == input.device &&
        static_cast<std::uint64_t>(info.st_ino) == input.inode) {
      target = output;
      return true;
    }
  }
  return false;
}

}  // namespace

bool openJobInput(const PlannedFile& file, ImageSource& source, std::string& error) {
  InputFile input;
  if (file.inputDescriptor >= 0) {
    // A duplicate of the run's copy: each job owns its descriptor, the copy stays for the others.
    const int fd = fcntl(file.inputDescriptor, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
      error = std::string("cannot read standard input's copy: ") + std::strerror(errno);
      return false;
    }
    if (!adoptInputFile(fd, file.input, input, error)) return false;
  } else if (!openInputFile(file.input, input, error)) {
    return false;
  }
  std::string target;
  // Done after the open, because the check needs the device and inode of the file actually being
  // read. Nothing is decoded before it passes.
  if (isOutputOf(file, input, target)) {
    error = quoted(file.input) + ": its output " + quoted(target) + " is an input file, which is never overwritten";
    return false;
  }
  // The opened input moves into the source here, so `input` must not be used afterwards.
  return openImageSource(std::move(input), source, error);
}

std::uint32_t pagesToEnhance(const PlannedFile& file, const ImageSource* source, const std::string& name,
                             ProgressDisplay& display) {
  if (!source) return 1;
  const std::uint32_t pages = pageCountOf(*source);
  if (pages <= 1) return 1;  // 0: the read says what is wrong
  if (file.outputKind == ImageKind::Tiff) return pages;
  // TIFF has returned above, so the text only has to choose between PNG and JPEG.
  showNotice(display, name + ": only the first of " + std::to_string(pages) + " pages is written: " +
                          (file.outputKind == ImageKind::Png ? "PNG" : "JPEG") + " holds one page");
  return 1;
}

SourceMetadataPtr metadataOf(const ImageSource* source, const std::string& name, ProgressDisplay& display) {
  if (!source) return nullptr;
  std::vector<std::string> problems;
  SourceMetadataPtr metadata = readSourceMetadata(source->file, problems);
  // Metadata problems are shown as warnings only; the job goes on with whatever was read, which
  // may be null.
  for (const std::string& problem : problems) showProblem(display, "warning: " + name + ": " + problem);
  return metadata;
}

void showWhatReadLeftOut(const ImageFile& image, const std::string& name, ProgressDisplay& display) {
  for (const std::string& notice : image.leftOut) showNotice(display, name + ": " + notice);
}

void takeExifResolution(const SourceMetadata* metadata, ImageFile& image) {
  double x = 0, y = 0;
  // Both axes must be positive to count as a resolution. With only one set, the pair is replaced
  // together, so the two never come from different sources.
  if (image.dpiX > 0 && image.dpiY > 0) return;
  if (!exifResolution(metadata, x, y)) return;
  image.dpiX = x;
  image.dpiY = y;
}

std::vector<std::string> colourNotices(const ImageFile& image, ImageKind outputKind) {
  std::vector<std::string> notices;
  if (outputKind == ImageKind::Png) return notices;
  const PngColour& colour = image.pngColour;
  std::vector<std::string> items;
  if (!colour.texts.empty()) items.push_back("text (" + std::to_string(colour.texts.size()) + " chunks)");
  if (colour.hasBackground) items.push_back("background colour (bKGD)");
  if (colour.hasTime) items.push_back("time (tIME)");
  // The aspect ratio is reported only when the image has no full resolution.
  if (colour.aspect[0] > 0 && !(image.dpiX > 0 && image.dpiY > 0)) items.push_back("pixel aspect ratio (pHYs)");
  if (items.empty()) return notices;
  std::string list = "the PNG " + items.front();
  // Commas between items and "and" before the last: three items give "text (2 chunks), background
  // colour (bKGD) and time (tIME)".
  for (std::size_t i = 1; i < items.size(); ++i) list += (i + 1 == items.size() ? " and " : ", ") + items[i];
  const bool one = items.size() == 1;
  notices.push_back(list + (one ? " is" : " are") + " left out: " + (outputKind == ImageKind::Jpeg ? "JPEG" : "TIFF") +
                    " has no place for " + (one ? "it" : "them"));
  return notices;
}

std::string leftOutTags(const std::vector<std::string>& names) {
  std::string list;
  // Expects at least one name; an empty list would leave a gap in the sentence.
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
  return "the tags " + list + " are left out: the TIFF writer (libtiff) has no definition for them";
}

namespace {

// Where the shown pixel (x, y) is stored, for the EXIF orientation; w and h are the stored size.
std::pair<std::uint32_t, std::uint32_t> storedAt(int orientation, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                                                 std::uint32_t h) {
  // Maps backwards, from shown to stored, so each output pixel is filled exactly once. For 5 to 8
  // the axes are exchanged: x runs below h and y below w, which keeps the subtractions from
  // wrapping. With 3 x 2 stored and orientation 6, shown (0, 0) comes from stored (0, 1), the
  // bottom-left pixel.
  switch (orientation) {
    case 2: return {w - 1 - x, y};
    case 3: return {w - 1 - x, h - 1 - y};
    case 4: return {x, h - 1 - y};
    case 5: return {y, x};
    case 6: return {y, h - 1 - x};
    case 7: return {w - 1 - y, h - 1 - x};
    case 8: return {w - 1 - y, x};
    default: return {x, y};
  }
}

}  // namespace

ImageFile upright(const ImageFile& image, int orientation) {
  // Orientation 1 and values outside the range give a plain copy.
  if (orientation < 2 || orientation > 8) return image;
  ImageFile out = blankLike(image, image.channels);
  // Swapping the sides leaves the pixel count the same, so the buffer made for the stored size
  // still fits.
  if (orientation >= 5) std::swap(out.width, out.height);
  const std::size_t px = static_cast<std::size_t>(image.channels);
  for (std::uint32_t y = 0; y < out.height; ++y)
    for (std::uint32_t x = 0; x < out.width; ++x) {
      // Takes the stored size, not the swapped one, which storedAt's formulas depend on.
      const auto from = storedAt(orientation, x, y, image.width, image.height);
      std::memcpy(out.pixels.data() + (static_cast<std::size_t>(y) * out.width + x) * px,
                  image.pixels.data() + (static_cast<std::size_t>(from.second) * image.width + from.first) * px, px);
    }
  return out;
}
