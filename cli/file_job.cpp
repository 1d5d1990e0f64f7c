// The steps of one file (see file_job.h). C++ objects live in these functions
// only; the Lua state is touched solely through runFilter, which is protected.
#include "cli/file_job.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <new>

#include "cli/atomic_write.h"
#include "cli/interrupt.h"
#include "cli/metadata_copy.h"
#include "cli/page_files.h"
#include "cli/pixel_layout.h"
#include "cli/plugin_session.h"
#include "cli/standard_streams.h"
#include "cli/strength.h"
#include "host/cancel_event.h"
#include "host/lua/bitmap_storage.h"
#include "host/sample_image.h"
#include "imagefiles/image_files.h"

namespace {

struct BitmapDeleter {
  void operator()(BitmapBuffer* bitmap) const { destroyHostBitmap(bitmap); }
};
using Bitmap = std::unique_ptr<BitmapBuffer, BitmapDeleter>;

struct ProgressContext {
  ProgressDisplay* display;
  int waitForCancelAt;
  std::uint32_t page;  // the filter's part of the bar runs over all the file's pages
  std::uint32_t pages;
};

// The test build's wait (--wait-for-cancel-at): a real SIGINT from outside is
// what ends it (or ten seconds). The product has no such option, so the
// setting stays -1 there and this never runs.
void waitForCancel() noexcept {
  std::fputs("quenta: waiting for Ctrl-C\n", stderr);
  std::fflush(stderr);
  const timespec step{0, 10 * 1000 * 1000};
  for (int waited = 0; waited < 1000 && !cancelPending(); ++waited) nanosleep(&step, nullptr);
}

// One bar for the whole file: reading takes its first tenth, the filter's replies
// the next eight, writing the last tenth.
constexpr int kFilterStart = 10;
constexpr int kWriteStart = 90;

int barPercent(int phaseStart, int phaseWidth, std::uint64_t done, std::uint64_t total) {
  return phaseStart + static_cast<int>(total == 0 ? 0 : std::min(done, total) * phaseWidth / total);
}

void onProgress(void* context, int percent) noexcept {
  auto* progress = static_cast<ProgressContext*>(context);
  const std::uint64_t done =
      progress->page * std::uint64_t{100} + static_cast<std::uint64_t>(percent < 0 ? 0 : percent);
  showProgress(*progress->display, barPercent(kFilterStart, kWriteStart - kFilterStart, done, progress->pages * 100));
  if (percent == progress->waitForCancelAt) waitForCancel();
}

// Rows read or written: the bar moves, and a Ctrl-C stops the reader or writer within a band of rows.
bool onRowsRead(void* context, std::uint32_t done, std::uint32_t total) {
  showProgress(*static_cast<ProgressDisplay*>(context), barPercent(0, kFilterStart, done, total));
  return !interrupted();
}

bool onRowsWritten(void* context, std::uint32_t done, std::uint32_t total) {
  showProgress(*static_cast<ProgressDisplay*>(context), barPercent(kWriteStart, 100 - kWriteStart - 1, done, total));
  return !interrupted();
}

std::string displayName(const PlannedFile& file) {
  if (!file.shownAs.empty()) return file.shownAs;
  return file.input.empty() ? "the built-in sample page" : file.input;
}

std::string outputName(const PlannedFile& file) {
  return file.output == kStandardStream ? "standard output" : file.output;
}

WriteOptions writeOptionsOf(const JobSettings& settings) {
  WriteOptions options;
  options.quality = settings.quality;
  options.pngCompression = settings.pngCompression;
  return options;
}

bool readInput(const PlannedFile& file, const JobSettings& settings, std::uint32_t page, ProgressDisplay& display,
               ImageFile& image, std::string& error) {
  if (file.input.empty()) {
    image = makeSampleImage();
    return true;
  }
  ReadOptions options;
  options.maxPixels = settings.maxPixels;
  options.limitOption = "--max-megapixels";
  options.page = page;
  if (page == 0) options.progress = RowProgress{onRowsRead, &display};  // later pages are read in the filter's part
  ImageKind kind = ImageKind::Unknown;
  return readImageFile(file.input, options, image, kind, error);
}

// The memory one picture needs at its peak, for the line that says it ran out:
// the decoded file, the host's bitmap and the plug-in's result (3 bytes a pixel
// each) and the engine's working planes (about 4 more).
std::string memoryNeeded(const ImageFile& image) {
  char text[64];
  const double pixels = static_cast<double>(image.width) * image.height;
  std::snprintf(text, sizeof text, "about %.0f MB for %ux%u pixels", pixels * (image.channels + 3 + 3 + 4) / 1e6,
                image.width, image.height);
  return text;
}

std::string failureOf(const FilterOutcome& outcome, const ImageFile& image) {
  if (outcome.error[0]) return std::string("the filter call failed: ") + outcome.error;
  // The plug-in fails a call only when it cannot get memory for its work.
  if (std::string(outcome.reply) == "Quenta:FAIL")
    return "out of memory in the plug-in (the plug-in replied Quenta:FAIL; " + memoryNeeded(image) + ")";
  if (outcome.reply[0]) return std::string("the plug-in replied ") + outcome.reply;
  return "the plug-in gave no result and no reply";
}

// The plug-in's RGB result, or null with `error` filled. Cancellation shows as Quenta:FALSE.
Bitmap enhance(lua_State* L, const ImageFile& image, ProgressContext& progress, std::string& error, bool& cancelled) {
  char why[kHostErrorSize] = "";
  BitmapBuffer* source = bitmapFromImage(image, why);
  if (!source) {
    error = why;
    return nullptr;
  }
  FilterOutcome outcome;
  const bool ran = runFilter(L, source, onProgress, &progress, outcome);
  Bitmap result(outcome.result);
  cancelled = ran && std::string(outcome.reply) == "Quenta:FALSE";
  if (!result && !cancelled) error = failureOf(outcome, image);
  return result;
}

// PNG refuses a profile of another colour space than its pixels (an RGB profile on grey, as some scanners write).
void fitProfile(ImageFile& image, ImageKind kind, ProgressDisplay& display, const std::string& name) {
  if (kind != ImageKind::Png || image.iccProfile.size() < 20) return;
  const std::string space(image.iccProfile.begin() + 16, image.iccProfile.begin() + 20);
  const bool grey = image.channels <= 2;
  if ((grey && space == "GRAY") || (!grey && space == "RGB ")) return;
  showNotice(display, name + ": the ICC profile is left out: PNG does not allow a '" + space + "' profile on " +
                          (grey ? "grey" : "colour") + " pixels");
  image.iccProfile.clear();
}

ImageFile forOutput(const ImageFile& original, const BitmapBuffer& result, ImageKind kind, int strength,
                    ProgressDisplay& display, const std::string& name) {
  ImageFile restored = restoreLayout(original, imageFromBitmap(result));
  applyStrength(original, restored, strength);
  fitProfile(restored, kind, display, name);
  if (kindHoldsAlpha(kind) || (restored.channels != 2 && restored.channels != 4)) return restored;
  showNotice(display, name + ": the alpha channel is composed over white: JPEG holds none");
  return withoutAlpha(restored);
}

// The rename waits for this: a Ctrl-C after the filter still leaves no file.
bool notCancelled(std::string& error) {
  if (!interrupted()) return true;
  error = "cancelled";
  return false;
}

bool writeOutput(const PlannedFile& file, const std::vector<ImageFile>& pages, const SourceMetadata* metadata,
                 const JobSettings& settings, ProgressDisplay& display, std::string& error) {
  WriteOptions options = writeOptionsOf(settings);
  options.progress = RowProgress{onRowsWritten, &display};
  std::vector<std::string> notices = colourNotices(pages.front(), file.outputKind);
  const bool tiff = file.outputKind == ImageKind::Tiff;
  const TiffMetadata tiffMetadata = tiff ? tiffMetadataOf(metadata, notices) : TiffMetadata();
  std::vector<std::string> tagsLeftOut;
  if (tiff) {
    options.tiffMetadata = &tiffMetadata;
    options.leftOut = &tagsLeftOut;
  }
  const auto write = [&](const std::string& path, std::string& why) {
    if (!writeImagePages(path, file.outputKind, pages, options, why)) return false;
    return tiff || writeMetadataInto(metadata, path, notices, why);
  };
  const bool ok = file.output == kStandardStream ? writeToStandardOutput(write, notCancelled, error)
                                                 : writeAtomically(file.output, write, notCancelled, error);
  if (!tagsLeftOut.empty()) notices.push_back(leftOutTags(tagsLeftOut));
  for (const std::string& notice : notices) showNotice(display, displayName(file) + ": " + notice);
  return ok;
}

bool writeCompare(const PlannedFile& file, const ImageFile& before, const ImageFile& after, int orientation,
                  const JobSettings& settings, std::string& error) {
  if (file.compare.empty()) return true;
  const ImageFile picture = sideBySide(upright(before, orientation), upright(after, orientation));
  const ImageKind kind = kindForExtension(file.compare);
  const WriteOptions options = writeOptionsOf(settings);
  const auto write = [&](const std::string& path, std::string& why) {
    return writeImageAs(path, kind == ImageKind::Unknown ? ImageKind::Jpeg : kind, picture, options, why);
  };
  return writeAtomically(file.compare, write, notCancelled, error);
}

std::string summaryOf(const PlannedFile& file, const std::vector<ImageFile>& pages, double seconds) {
  char detail[96];
  const ImageFile& image = pages.front();
  if (pages.size() > 1)
    std::snprintf(detail, sizeof detail, " (%zu pages, the first %ux%u, %.2f s)", pages.size(), image.width,
                  image.height, seconds);
  else
    std::snprintf(detail, sizeof detail, " (%ux%u, %.2f s)", image.width, image.height, seconds);
  std::string line = displayName(file) + " -> " + outputName(file);
  if (!file.compare.empty()) line += ", before/after in " + file.compare;
  return line + detail;
}

// Standard input is read from a private copy; messages name it as the user knows it.
std::string asUserSaidIt(const PlannedFile& file, std::string message) {
  if (file.shownAs.empty() || file.input.empty()) return message;
  const std::string copy = "'" + file.input + "'";
  for (std::size_t at = message.find(copy); at != std::string::npos; at = message.find(copy, at))
    message.replace(at, copy.size(), file.shownAs);
  return message;
}

JobResult fail(ProgressDisplay& display, const std::string& message) {
  abandonFile(display);
  if (interrupted()) return JobResult::Cancelled;
  showProblem(display, message);
  return JobResult::Failed;
}

}  // namespace

namespace {

// Every page of the input that the output can hold, enhanced in order; the
// first page's original stays in `first` (for the comparison picture).
JobResult enhancePages(lua_State* L, const PlannedFile& file, const JobSettings& settings, ProgressDisplay& display,
                       ImageFile& first, std::vector<ImageFile>& pages) {
  const std::string name = displayName(file);
  const std::uint32_t count = pagesToEnhance(file, name, display);
  for (std::uint32_t page = 0; page < count; ++page) {
    const std::string pageName = count > 1 ? name + " page " + std::to_string(page + 1) : name;
    std::string error;
    ImageFile later;
    ImageFile& original = page == 0 ? first : later;
    if (!readInput(file, settings, page, display, original, error)) {
      if (count > 1) error += " (page " + std::to_string(page + 1) + " of " + std::to_string(count) + ")";
      return fail(display, asUserSaidIt(file, error));
    }
    if (original.sourceBitDepth > 8) showNotice(display, pageName + ": 16-bit samples reduced to 8 bits");
    ProgressContext progress{&display, settings.waitForCancelAt, page, count};
    bool cancelled = false;
    Bitmap result = enhance(L, original, progress, error, cancelled);
    if (cancelled) {
      abandonFile(display);
      return JobResult::Cancelled;
    }
    if (!result) return fail(display, pageName + ": " + error);
    pages.push_back(forOutput(original, *result, file.outputKind, settings.strength, display, pageName));
  }
  return JobResult::Written;
}

JobResult runSteps(lua_State* L, const PlannedFile& file, const JobSettings& settings, ProgressDisplay& display,
                   ImageFile& original) {
  const std::string name = displayName(file);
  if (!file.refusal.empty()) return fail(display, name + ": skipped: " + file.refusal);
  if (!file.skipped.empty()) {
    abandonFile(display);
    showNotice(display, name + ": skipped: " + file.skipped);
    return JobResult::Skipped;
  }
  std::vector<ImageFile> pages;
  const JobResult enhanced = enhancePages(L, file, settings, display, original, pages);
  if (enhanced != JobResult::Written) return enhanced;
  const SourceMetadataPtr metadata = metadataOf(file, name, display);
  takeExifResolution(metadata.get(), pages.front());
  if (file.outputKind != ImageKind::Png) addPngColour(metadata.get(), pages.front().pngColour);
  showProgress(display, kWriteStart);
  std::string error;
  if (!writeOutput(file, pages, metadata.get(), settings, display, error)) return fail(display, error);
  if (!writeCompare(file, original, pages.front(), orientationOf(metadata.get()), settings, error))
    return fail(display, error);
  showProgress(display, 100);
  finishFile(display, summaryOf(file, pages, elapsedSeconds(display)));
  return JobResult::Written;
}

}  // namespace

JobResult runFileJob(lua_State* L, const PlannedFile& file, const JobSettings& settings, ProgressDisplay& display) {
  ImageFile original;
  // Memory that runs out fails this file only; the batch goes on with the next.
  try {
    return runSteps(L, file, settings, display, original);
  } catch (const std::bad_alloc&) {
    const std::string needed = original.width ? memoryNeeded(original) : "more than there is";
    return fail(display, displayName(file) + ": out of memory (" + needed + ")");
  }
}
