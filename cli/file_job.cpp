// The steps of one file (see file_job.h). C++ objects live in these functions
// only; the Lua state is touched solely through runFilter, which is protected.
#include "cli/file_job.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "cli/bitmap_rows.h"
#include "cli/file_details.h"
#include "cli/interrupt.h"
#include "cli/keep_colour.h"
#include "cli/page_files.h"
#include "cli/plugin_session.h"
#include "cli/standard_streams.h"
#include "host/cancel_event.h"
#include "host/lua/bitmap_storage.h"
#include "host/sample_image.h"
#include "imagefiles/atomic_write.h"
#include "imagefiles/file_names.h"
#include "imagefiles/image_files.h"
#include "imagefiles/image_source.h"
#include "imagefiles/metadata/output_metadata.h"
#include "imagefiles/stale_temporaries.h"
#include "pixels/pixel_layout.h"
#include "pixels/sixteen_bit_change.h"
#include "pixels/upright.h"

namespace {

struct ProgressContext {
  ProgressDisplay* display;
  std::uint32_t page;  // the filter's part of the bar runs over all the file's pages
  std::uint32_t pages;
#if defined(QUENTA_TEST_AIDS)
  int waitForCancelAt = -1;
#endif
};

#if defined(QUENTA_TEST_AIDS)
// The test build's wait (--wait-for-cancel-at): a real SIGINT from outside is
// what ends it (or ten seconds). The product has neither the option nor this.
void waitForCancel() noexcept {
  std::fputs("quenta: waiting for Ctrl-C\n", stderr);
  std::fflush(stderr);
  const timespec step{0, 10 * 1000 * 1000};
  for (int waited = 0; waited < 1000 && !cancelPending(); ++waited) nanosleep(&step, nullptr);
}
#endif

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
#if defined(QUENTA_TEST_AIDS)
  if (percent == progress->waitForCancelAt) waitForCancel();
#endif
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
  options.qualityGiven = settings.qualityGiven;
  options.lossless = settings.lossless;
  options.pngCompression = settings.pngCompression;
  options.threads = settings.processors;
  return options;
}

// PNG, TIFF and JPEG XL outputs hold 16 bits a sample; the others, and --depth 8, take 8.
bool keepsSixteenBits(ImageKind outputKind, const JobSettings& settings) {
  return settings.depth == 16 &&
         (outputKind == ImageKind::Png || outputKind == ImageKind::Tiff || outputKind == ImageKind::Jxl);
}

// Page `page` of the opened input; the built-in sample when there is no source.
// With `decoded` the reader may put the rows straight into a host bitmap there.
bool readInput(ImageSource* source, ImageKind outputKind, const JobSettings& settings, std::uint32_t page,
               ProgressDisplay& display, BitmapRows* decoded, ImageFile& image, std::string& error) {
  if (!source) {
    image = makeSampleImage();
    return true;
  }
  ReadOptions options;
  options.maxPixels = settings.maxPixels;
  options.limitOption = "--max-megapixels";
  options.page = page;
  options.threads = settings.processors;
  // A picture its output cannot hold is refused from the header, before any work.
  if (largestSide(outputKind) < UINT32_MAX) {
    options.largestSide = largestSide(outputKind);
    options.largestSideOf = std::string("a ") + kindName(outputKind) + " output";
  }
  if (page == 0) options.progress = RowProgress{onRowsRead, &display};  // later pages are read in the filter's part
  if (decoded) options.sink = sinkInto(*decoded);
  options.sixteenBits = keepsSixteenBits(outputKind, settings);
  return readImagePage(*source, options, image, error);
}

// The memory one picture needs at its peak, for the line that says it ran out:
// the host's bitmap and the plug-in's working copy (3 and 4 bytes a pixel), the
// source freed before the result (3) comes; the picture as read stays beside them
// where its alpha or the blend of --strength needs it; `held` bytes more are
// kept meanwhile (the first page, for the comparison picture).
std::string memoryNeeded(std::uint32_t width, std::uint32_t height, int channels, bool keepsOriginal, double held) {
  char text[96];
  const double pixels = static_cast<double>(width) * height;
  const double perPixel = std::max(3.0 + 4.0, keepsOriginal ? channels + 3.0 + 4.0 : 3.0 + 3.0);
  std::snprintf(text, sizeof text, "about %.0f MB for %ux%u pixels", (pixels * perPixel + held) / 1e6, width, height);
  return text;
}

std::string failureOf(const FilterOutcome& outcome, const ImageFile& image) {
  if (outcome.error[0]) return std::string("the filter call failed: ") + outcome.error;
  // The plug-in fails a call only when it cannot get memory for its work.
  if (std::string(outcome.reply) == "Quenta:FAIL")
    return "out of memory in the plug-in (the plug-in replied Quenta:FAIL; " +
           memoryNeeded(image.width, image.height, image.channels, !image.pixels.empty(), 0) + ")";
  if (outcome.reply[0]) return std::string("the plug-in replied ") + outcome.reply;
  return "the plug-in gave no result and no reply";
}

// The plug-in's RGB result for `source`, which it takes over, or null with
// `error` filled. Cancellation shows as Quenta:FALSE. `image` is the page as read, for messages.
Bitmap enhance(lua_State* L, BitmapBuffer* source, const ImageFile& image, ProgressContext& progress,
               std::string& error, bool& cancelled) {
  FilterOutcome outcome;
  const bool ran = runFilter(L, source, onProgress, &progress, outcome);
  Bitmap result(outcome.result);
  cancelled = ran && std::string(outcome.reply) == "Quenta:FALSE";
  if (!result && !cancelled) error = failureOf(outcome, image);
  return result;
}

// PNG refuses a profile of another colour space than its pixels (an RGB profile on grey, as some scanners write).
bool profileFitsPng(ImageFile& image, ProgressDisplay& display, const std::string& name) {
  const std::string space(image.iccProfile.begin() + 16, image.iccProfile.begin() + 20);
  const bool grey = image.channels <= 2;
  if ((grey && space == "GRAY") || (!grey && space == "RGB ")) return true;
  showNotice(display, name + ": the ICC profile is left out: PNG does not allow a '" + space + "' profile on " +
                          (grey ? "grey" : "colour") + " pixels");
  image.iccProfile.clear();
  return false;
}

// A damaged profile is left out of every format: JPEG and TIFF would carry it
// as it came, and colour-managed viewers then fail on the picture. JPEG and
// TIFF keep a sound profile of another space than the pixels, as they came.
void fitProfile(ImageFile& image, ImageKind kind, ProgressDisplay& display, const std::string& name) {
  if (image.iccProfile.empty()) return;
  const bool png = kind == ImageKind::Png;
  if (png && image.iccProfile.size() >= 20 && !profileFitsPng(image, display, name)) return;
  const ProfileUse use = !png                  ? ProfileUse::AnyPixels
                         : image.channels <= 2 ? ProfileUse::GreyPixels
                                               : ProfileUse::ColourPixels;
  std::string why;
  if (iccProfileSound(image.iccProfile, use, why)) return;
  showNotice(display, name + ": the ICC profile is left out: it is damaged (" + why + ")");
  image.iccProfile.clear();
}

// A page ready for writing: its description for the writer and the metadata,
// whose rows come from the filter's result through `layout` as the writer asks
// for them, and the page as read, its pixels kept only where the rows or the
// comparison picture need them. Pointed into itself: made in place, never moved.
struct PageOutput {
  ImageFile image{};
  ImageFile original{};
  Bitmap result{};
  LayoutRows layout{};
  std::vector<std::uint8_t> keptColour{};  // a 16-bit picture's RGB as --keep-colour made it
  ImageFile asRead{};  // the page as read, for the comparison picture, where the look's first steps changed it
};

// The description of the output: the original's, less its pixels.
ImageFile describedLike(ImageFile& original) {
  std::vector<std::uint8_t> pixels = std::move(original.pixels);
  ImageFile description = original;
  original.pixels = std::move(pixels);
  description.leftOut.clear();
  return description;
}

// `strength` is in the lightness already when the colour was kept.
void forOutput(PageOutput& page, bool keptColour, ImageKind kind, int strength, ProgressDisplay& display,
               const std::string& name) {
  page.image = describedLike(page.original);
  fitProfile(page.image, kind, display, name);
  if (!kindHoldsAlpha(kind) && (page.image.channels == 2 || page.image.channels == 4)) {
    showNotice(display, name + ": the alpha channel is composed over white: JPEG holds none");
    --page.image.channels;
  }
  page.layout = LayoutRows{page.result.get(), &page.original, page.image.channels, keptColour ? 100 : strength};
  if (keptColour && page.original.bitDepth == 16) page.layout.keptColour = page.keptColour.data();
  page.image.rows = RowSource{layoutRow, &page.layout};
}

// The page's pixels as written, for the comparison picture.
ImageFile pixelsOf(const ImageFile& page) {
  ImageFile out = blankLike(page, page.channels, page.bitDepth);
  const std::size_t stride = rowBytesOf(out);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    std::uint8_t* to = out.pixels.data() + static_cast<std::size_t>(y) * stride;
    const std::uint8_t* from = rowToWrite(page, y, to);
    if (from != to) std::memcpy(to, from, stride);
  }
  return out;
}

// An output's landing: a fatal signal removes its named temporary, where it has one.
Landing landing(const FileWriter& write, const RenameGuard& guard) { return Landing{write, guard, setTemporaryFile}; }

// The rename waits for this: a Ctrl-C after the filter still leaves no file.
bool notCancelled(std::string& error) {
  if (!interrupted()) return true;
  error = "cancelled";
  return false;
}

ImageKind compareKind(const PlannedFile& file) {
  const ImageKind kind = kindForExtension(file.compare);
  return kind == ImageKind::Unknown ? ImageKind::Jpeg : kind;
}

// The before/after picture is checked against its format before the file's own output is written.
bool compareFits(const PlannedFile& file, const ImageFile& before, int orientation, std::string& error) {
  if (file.compare.empty()) return true;
  const bool turned = orientation >= 5 && orientation <= 8;
  const std::uint64_t width = sideBySideWidth(turned ? before.height : before.width);
  const std::uint64_t height = turned ? before.width : before.height;
  const std::uint32_t largest = largestSide(compareKind(file));
  if (width <= largest && height <= largest) return true;
  error = "cannot write " + quoted(file.compare) + ": the before/after picture would be " + std::to_string(width) +
          " x " + std::to_string(height) + " pixels, more than the " + std::to_string(largest) +
          " on a side that its format holds; name a .png or .tif for it";
  return false;
}

bool writeCompare(const PlannedFile& file, const ImageFile& before, const ImageFile& after, int orientation,
                  const JobSettings& settings, std::string& error) {
  if (file.compare.empty()) return true;
  // 8 bits a sample, as every comparison picture: a 16-bit page is shown by its nearest bytes.
  ImageFile picture =
      before.bitDepth == 16
          ? sideBySide(upright(eightBitCopy(before), orientation), upright(eightBitCopy(pixelsOf(after)), orientation))
          : sideBySide(upright(before, orientation), upright(pixelsOf(after), orientation));
  // RGB pixels: a damaged profile, named for the output already, or one of another space is left out here too.
  std::string why;
  if (!picture.iccProfile.empty() && !iccProfileSound(picture.iccProfile, ProfileUse::ColourPixels, why))
    picture.iccProfile.clear();
  const ImageKind kind = compareKind(file);
  const WriteOptions options = writeOptionsOf(settings);
  const auto write = [&](const std::string& path, std::string& why) {
    return writeImageAs(path, kind, picture, options, why);
  };
  return writeWhole(file.compare, landing(write, notCancelled), error);
}

std::string summaryOf(const PlannedFile& file, std::uint32_t pages, std::uint32_t width, std::uint32_t height,
                      double seconds) {
  char detail[96];
  if (pages > 1)
    std::snprintf(detail, sizeof detail, " (%u pages, the first %ux%u, %.2f s)", pages, width, height, seconds);
  else
    std::snprintf(detail, sizeof detail, " (%ux%u, %.2f s)", width, height, seconds);
  std::string line = displayName(file) + " -> " + outputName(file);
  if (!file.compare.empty()) line += ", before/after in " + file.compare;
  return line + detail;
}

// Standard input is read from its copy, named "-"; messages name it as the user knows it.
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

// One file's pages from reading to writing. Pages are done one at a time and
// each is written as soon as it is done, so that only the page in flight is in
// memory, and the first page while the comparison picture needs it.
struct PageRun {
  lua_State* L;
  const PlannedFile& file;
  const JobSettings& settings;
  ProgressDisplay& display;
  ImageSource* source;  // null: the built-in sample
  std::uint32_t count = 1;
  std::uint32_t page = 0;       // the page in flight
  std::uint32_t firstPage = 0;  // the first page written: those before it could not be read
  std::uint32_t leftOut = 0;    // pages that could not be read, left out of a multi-page output
  bool unreadPage = false;      // the page in flight failed as it was read (not changed meanwhile, nor cancelled)
  PageOutput first{};           // ready for writing; its pixels kept after it for the comparison picture only
  std::uint32_t firstWidth = 0, firstHeight = 0;
  // The page in flight's size, for the line that says memory ran out.
  std::uint32_t width = 0, height = 0;
  int channels = 3;
  // A page that failed or was cancelled while the output was being written.
  JobResult pageResult = JobResult::Written;
  std::string pageFailure{};
  StageTimes times{};                        // for --verbose
  double laterPagesSeconds = 0;              // the stages of the pages after the first, timed inside the write
  std::vector<std::string> notices{};        // what the write said was left out, for --verbose
  FileFacts facts{};                         // for --report
  FileReason pageReason = FileReason::None;  // why the page in flight failed
  std::string writtenMeanwhile{};            // --skip-existing: another run put the output in place first
  ColourSpaceCache* colourSpaces = nullptr;  // --keep-colour: the last colour space, for the next page or file
  bool foundInPlace = false;                 // --skip-existing: so when its output was there at the very last
};

// The file is passed over. An output found in place is whole, so a temporary
// of it that a killed writer left (where the folder has no unnamed files) is
// removed here by the hour rule, as a writer of that output would.
JobResult skip(PageRun& run, const std::string& why) {
  abandonFile(run.display);
  if (run.settings.skipExisting && outputsExist(run.file)) {
    const std::time_t now = std::time(nullptr);
    removeStaleTemporaries(run.file.output, now);
    if (!run.file.compare.empty()) removeStaleTemporaries(run.file.compare, now);
  }
  finishFile(run.display, displayName(run.file) + ": skipped: " + why);
  return JobResult::Skipped;
}

// The file fails for `reason` (cancelled when a Ctrl-C is why).
JobResult failWith(PageRun& run, FileReason reason, const std::string& message) {
  run.facts.reason = reason;
  return fail(run.display, message);
}

std::string pageName(const PageRun& run) {
  const std::string name = displayName(run.file);
  return run.count > 1 ? name + " page " + std::to_string(run.page + 1) : name;
}

std::size_t bytesOf(const BitmapBuffer* bitmap) {
  return bitmap ? static_cast<std::size_t>(bitmap->rowBytes()) * bitmap->height : 0;
}

std::string outOfMemoryLine(const PageRun& run) {
  if (run.width == 0) return displayName(run.file) + ": out of memory (more than there is)";
  const std::size_t kept = run.first.original.pixels.size() + bytesOf(run.first.result.get());
  const double held = run.page > run.firstPage ? static_cast<double>(kept) : 0;
  const bool keepsOriginal = layoutNeedsOriginal(run.channels, run.settings.strength) || run.settings.keepColour;
  return pageName(run) + ": out of memory (" + memoryNeeded(run.width, run.height, run.channels, keepsOriginal, held) +
         ")";
}

// A file changed in place while it was read may have given a mix of two
// versions: nothing is written for it.
std::string changedWhileRead(const PlannedFile& file) {
  return quoted(file.input) + " changed while it was read: nothing is written for it (run again once it is complete)";
}

bool inputStayedPut(const PageRun& run, std::string& error) {
  if (!run.source || inputUnchanged(run.source->file)) return true;
  error = changedWhileRead(run.file);
  return false;
}

// The same when the job could not open its source: a file changed since the
// plan opened it (a TIFF's directory half rewritten) is named as that, not as damaged.
std::string openFailure(const PageRun& run, const std::string& error) {
  if (run.file.opened && !inputUnchanged(*run.file.opened)) return changedWhileRead(run.file);
  return error;
}

// --skip-existing: an output that another run (an overlapping array, a
// replacement pod) put in place while this one worked is kept, and this one's
// copy dropped: each file is written once.
bool outputStillAbsent(PageRun& run, std::string& error) {
  if (!run.settings.skipExisting || !outputsExist(run.file)) return true;
  run.writtenMeanwhile = "its output " + quoted(run.file.output) + " was put in place by another run meanwhile";
  error = run.writtenMeanwhile;
  return false;
}

// With --skip-existing the output is put in place only while no file has its
// name: of two runs that finish one file at the same moment, the first keeps it.
Landing landingOf(PageRun& run, const FileWriter& write, const RenameGuard& guard) {
  Landing out = landing(write, guard);
  if (run.settings.skipExisting) out.keptExisting = &run.foundInPlace;
  return out;
}

// Adds the time since `start` to `stage` (and to the later pages' share inside the write); the time now.
double timed(PageRun& run, double& stage, double start) {
  const double now = elapsedSeconds(run.display);
  stage += now - start;
  if (run.page > run.firstPage) run.laterPagesSeconds += now - start;
  return now;
}

// The output's rows are read from the result as the picture's own: a result
// of another size or layout (a plug-in other than ours) is refused, never read past.
bool resultFits(const BitmapBuffer& result, const ImageFile& original, std::string& error) {
  if (result.format == IMAGE_RGB24 && result.width == original.width && result.height == original.height &&
      result.rowBytes() == std::size_t{result.width} * 3)
    return true;
  error = "the plug-in's result is " + std::to_string(result.width) + "x" + std::to_string(result.height) +
          " pixels of format " + std::to_string(static_cast<int>(result.format)) + ", not the picture's " +
          std::to_string(original.width) + "x" + std::to_string(original.height) + " in RGB rows";
  return false;
}

// Whether the page may be decoded straight into the host's bitmap: a JPEG or
// PNG whose pixels as read nothing else needs (the sink takes no alpha, which
// the layout would need).
bool decodesIntoBitmap(const PageRun& run) {
  const bool compared = run.page == 0 && !run.file.compare.empty();
  const bool kind = run.source && (run.source->kind == ImageKind::Jpeg || run.source->kind == ImageKind::Png);
  return kind && !run.settings.keepColour && !compared && run.settings.strength >= 100 &&
         !stepsBeforeFilter(run.settings.steps) && !stepsAfterFilter(run.settings.steps);
}

// The 24-bit picture the plug-in sees of a 16-bit one: each sample's nearest byte.
BitmapBuffer* sixteenBitSource(const ImageFile& image, char* error) {
  BitmapBuffer* bitmap = newHostBitmap(image.width, image.height, IMAGE_RGB24, error);
  if (!bitmap) return nullptr;
  reduceSixteenBitRows(reinterpret_cast<const std::uint16_t*>(image.pixels.data()), rowBytesOf(image), image.channels,
                       image.width, image.height, bitmap->row(0), bitmap->rowBytes(), 3);
  bitmap->dpi = static_cast<std::int32_t>(image.dpiX + 0.5);
  return bitmap;
}

// The host's bitmap of the page (its lightness with --keep-colour), unless it
// was decoded there; the picture as read keeps its pixels only where the rows
// or the comparison picture need them.
BitmapBuffer* sourceBitmap(PageRun& run, PageOutput& out, KeptColour& kept, BitmapRows& decoded, std::string& error) {
  if (decoded.bitmap && out.original.pixels.empty()) {
    decoded.bitmap->dpi = static_cast<std::int32_t>(out.original.dpiX + 0.5);
    return decoded.bitmap.release();
  }
  char why[kHostErrorSize] = "";
  const bool sixteen = out.original.bitDepth == 16;
  BitmapBuffer* source = sixteen && !kept.active ? sixteenBitSource(out.original, why)
                                                 : bitmapFromImage(kept.active ? kept.lightness : out.original, why);
  if (!source) error = why;
  kept.lightness = ImageFile();
  const int strength = kept.active ? 100 : run.settings.strength;
  const bool compared = run.page == 0 && !run.file.compare.empty();
  // A 16-bit picture's rows are its own samples with the filter's change.
  if (!compared && !sixteen && !layoutNeedsOriginal(out.original.channels, strength))
    std::vector<std::uint8_t>().swap(out.original.pixels);
  return source;
}

// Why a 16-bit page is written with 8 bits a sample, for its notice.
std::string eightBitsBecause(const PageRun& run) {
  if (run.file.outputKind == ImageKind::Jpeg) return " (JPEG holds 8)";
  if (run.settings.depth == 8) return " (--depth 8)";
  return "";
}

// The look's steps tell the filter's part of the bar where they are: those
// before it its first tenth, those after it its last, as --keep-colour's conversions do.
struct StepShare {
  ProgressContext* progress;
  int first;
};

bool onStepRows(void* context, std::uint32_t done, std::uint32_t total) {
  auto* share = static_cast<StepShare*>(context);
  onProgress(share->progress, share->first + static_cast<int>(total == 0 ? 0 : std::uint64_t{done} * 10 / total));
  return !interrupted();
}

// The look's steps before the filter, on the page as read; false when a Ctrl-C stopped them.
bool stepsBefore(PageRun& run, PageOutput& out, ProgressContext& progress) {
  const LookSteps& steps = run.settings.steps;
  if (!stepsBeforeFilter(steps)) return true;
  if (run.page == 0 && !run.file.compare.empty()) out.asRead = out.original;
  ImageFile& image = out.original;
  StepShare share{&progress, 0};
  const StepProgress told{onStepRows, &share};
  if (steps.paper && !flattenPaper(image.pixels.data(), image.channels, image.bitDepth, image.width, image.height,
                                   run.settings.processors, told))
    return false;
  return steps.lift == 0 || liftLightness(image.pixels.data(), image.channels, image.bitDepth, image.width,
                                          image.height, steps.lift, run.settings.processors, told);
}

// The picture the filter is given, 3 bytes a pixel, for the steps after it (empty when there are none).
std::vector<std::uint8_t> filterInputOf(const PageRun& run, const BitmapBuffer& source) {
  std::vector<std::uint8_t> copy;
  if (!stepsAfterFilter(run.settings.steps)) return copy;
  const std::size_t row = std::size_t{source.width} * 3;
  copy.resize(row * source.height);
  for (std::uint32_t y = 0; y < source.height; ++y) std::memcpy(copy.data() + y * row, source.row(y), row);
  return copy;
}

// The look's steps after the filter, on its result (rows packed, as resultFits found them).
bool stepsAfter(const PageRun& run, const std::vector<std::uint8_t>& before, BitmapBuffer& result,
                ProgressContext& progress) {
  const LookSteps& steps = run.settings.steps;
  if (before.empty()) return true;
  StepShare share{&progress, 90};
  const StepProgress told{onStepRows, &share};
  std::uint8_t* after = result.row(0);
  if (steps.noiseGuard > 0 &&
      !guardNoise(before.data(), after, result.width, result.height, steps.noiseGuard, run.settings.processors, told))
    return false;
  return (steps.shadows == 0 && steps.highlights == 0) ||
         giveBackTones(before.data(), after, result.width, result.height, steps.shadows, steps.highlights,
                       run.settings.processors, told);
}

// Reads, enhances and lays out page `page` into `out`; Failed or Cancelled with `message` filled.
JobResult enhancePage(PageRun& run, std::uint32_t page, PageOutput& out, std::string& message) {
  run.page = page;
  run.unreadPage = false;
  std::string error;
  out = PageOutput();  // the last page's pixels go now, before this page's come
  ImageFile& original = out.original;
  BitmapRows decoded;
  double start = elapsedSeconds(run.display);
  const bool read = readInput(run.source, run.file.outputKind, run.settings, page, run.display,
                              decodesIntoBitmap(run) ? &decoded : nullptr, original, error);
  start = timed(run, run.times.decode, start);
  if (!read) {
    if (run.count > 1) error += " (page " + std::to_string(page + 1) + " of " + std::to_string(run.count) + ")";
    // A file changed while it was read is named as that, not as damaged.
    run.unreadPage = inputStayedPut(run, error) && !interrupted();
    run.pageReason = readFailureReason(error, run.file.input);
    message = asUserSaidIt(run.file, error);
    return JobResult::Failed;
  }
  if (run.facts.width == 0) {  // the first page read: the first of the output
    run.facts.width = original.width;
    run.facts.height = original.height;
  }
  run.facts.pixels += std::uint64_t{original.width} * original.height;
  run.width = original.width;
  run.height = original.height;
  run.channels = original.channels;
  if (original.sourceBitDepth > 8 && original.bitDepth == 8)
    showNotice(run.display, pageName(run) + ": " + std::to_string(original.sourceBitDepth) +
                                "-bit samples reduced to 8 bits" + eightBitsBecause(run));
  showWhatReadLeftOut(original, pageName(run), run.display);
  ProgressContext progress{&run.display, page, run.count};
#if defined(QUENTA_TEST_AIDS)
  progress.waitForCancelAt = run.settings.waitForCancelAt;
#endif
  bool cancelled = false;
  if (!stepsBefore(run, out, progress)) return JobResult::Cancelled;
  KeptColour kept;
  if (run.settings.keepColour && !splitColour(original, kept, run.settings.processors, run.display, pageName(run),
                                              onProgress, &progress, run.colourSpaces))
    return JobResult::Cancelled;
  start = timed(run, run.times.layout, start);
  BitmapBuffer* source = sourceBitmap(run, out, kept, decoded, error);
  start = timed(run, run.times.copy, start);
  if (!source) {
    run.pageReason = FileReason::OutOfMemory;  // the host's bitmap is refused only for its size
    message = pageName(run) + ": " + error;
    return JobResult::Failed;
  }
  const std::vector<std::uint8_t> filterInput = filterInputOf(run, *source);
  out.result = enhance(run.L, source, original, progress, error, cancelled);
  start = timed(run, run.times.filter, start);
  if (cancelled) return JobResult::Cancelled;
  if (!out.result) {
    run.pageReason = std::string(error).find("out of memory") == 0 ? FileReason::OutOfMemory : FileReason::Io;
    message = pageName(run) + ": " + error;
    return JobResult::Failed;
  }
  if (!resultFits(*out.result, original, message)) {
    run.pageReason = FileReason::Io;
    message = pageName(run) + ": " + message;
    return JobResult::Failed;
  }
  if (!stepsAfter(run, filterInput, *out.result, progress)) return JobResult::Cancelled;
  if (kept.active) {
    joinKeptColour(kept, *out.result, run.settings.strength, run.settings.processors);
    out.keptColour = std::move(kept.colour);
  }
  forOutput(out, kept.active, run.file.outputKind, run.settings.strength, run.display, pageName(run));
  timed(run, run.times.layout, start);
  return JobResult::Written;
}

JobResult endPage(PageRun& run, JobResult result, const std::string& message) {
  if (result == JobResult::Written) return result;
  if (result == JobResult::Failed) return failWith(run, run.pageReason, message);
  abandonFile(run.display);
  return JobResult::Cancelled;
}

// The writer's progress: the bar's last part for a one-page file; a file of
// pages shows the filter's progress over its pages, and writing only listens for a Ctrl-C.
bool onPageRowsWritten(void* context, std::uint32_t done, std::uint32_t total) {
  auto* run = static_cast<PageRun*>(context);
  if (run->count > 1) return !interrupted();
  return onRowsWritten(&run->display, done, total);
}

// A page of several that could not be read is left out with a notice, so
// that the others are still written; `leave` takes it out of the writer's count.
template <typename Leave>
bool leftOutPage(PageRun& run, const std::string& why, Leave leave) {
  if (!run.unreadPage || run.count < 2 || !leave()) return false;
  ++run.leftOut;
  showNotice(run.display, pageName(run) + " is left out of the output: " + why);
  return true;
}

// The first page that can be read, into run.first; those before it are left out.
JobResult enhanceFirstPage(PageRun& run, std::string& error) {
  for (std::uint32_t page = 0;; ++page) {
    run.firstPage = page;
    const JobResult result = enhancePage(run, page, run.first, error);
    if (result != JobResult::Failed || !leftOutPage(run, error, [&] { return page + 1 < run.count; })) return result;
  }
}

// The pages after the first, each enhanced and written in turn; false when one
// fails (the run says why) or the writer does (`error`, errno kept).
bool writeLaterPages(PageRun& run, PageWriter& writer, std::string& error) {
  PageOutput out;
  for (std::uint32_t page = run.firstPage + 1; page < run.count; ++page) {
    run.pageResult = enhancePage(run, page, out, run.pageFailure);
    if (run.pageResult == JobResult::Failed &&
        leftOutPage(run, run.pageFailure, [&] { return leaveOutPage(writer); })) {
      run.pageResult = JobResult::Written;
      continue;
    }
    if (run.pageResult != JobResult::Written) return false;
    if (!writeNextPage(writer, out.image, error)) return false;
  }
  return true;
}

// What the output is made of besides its pixels, and what made it.
OutputRequest outputRequest(const PageRun& run, const SourceMetadata* metadata) {
  OutputRequest request;
  request.metadata = metadata;
  request.first = &run.first.image;
  request.kind = run.file.outputKind;
  request.pages = run.count - run.leftOut;
  request.version = QUENTA_VERSION;
  request.settings.strength = run.settings.strength;
  request.settings.keepColour = run.settings.keepColour;
  request.settings.quality = run.settings.quality;
  request.settings.pngCompression = run.settings.pngCompression;
  request.settings.depth = run.settings.depth;
  request.moreOptions = run.settings.lookOptions;
  return request;
}

// Every page into the file at `path` as it is done, with the source's metadata encoded for it.
bool writePages(PageRun& run, const std::string& path, const SourceMetadata* metadata, OutputPages& out,
                std::string& error) {
  WriteOptions options = writeOptionsOf(run.settings);
  options.progress = RowProgress{onPageRowsWritten, &run};
  try {
    const double metadataStart = elapsedSeconds(run.display);
    bool ok = startOutputPages(path, outputRequest(run, metadata), options, out, error);
    const double encodeSeconds = elapsedSeconds(run.display) - metadataStart;
    run.times.metadata += encodeSeconds;
    run.laterPagesSeconds += encodeSeconds;  // inside the write, but not the encoder's
    ok = ok && writeNextPage(*out.writer, run.first.image, error);
    // Written: its pixels are no longer needed, its description is for --verbose.
    if (ok && run.file.compare.empty()) {
      run.first.result.reset();
      std::vector<std::uint8_t>().swap(run.first.original.pixels);
      run.first.image.rows = RowSource();
    }
    ok = ok && writeLaterPages(run, *out.writer, error);
    return finishOutputPages(out, ok, error);
  } catch (const std::bad_alloc&) {
    run.pageResult = JobResult::Failed;
    run.pageReason = FileReason::OutOfMemory;
    run.pageFailure = outOfMemoryLine(run);
    return false;
  }
}

bool writeOutput(PageRun& run, const SourceMetadata* metadata, std::string& error) {
  OutputPages out;
  const auto write = [&](const std::string& path, std::string& why) {
    return writePages(run, path, metadata, out, why);
  };
  const auto guard = [&](std::string& why) {
    return notCancelled(why) && inputStayedPut(run, why) && outputStillAbsent(run, why);
  };
  const bool ok = run.file.output == kStandardStream ? writeToStandardOutput(write, guard, error)
                                                     : writeWhole(run.file.output, landingOf(run, write, guard), error);
  if (run.pageResult == JobResult::Written)
    for (const std::string& notice : out.notices) showNotice(run.display, displayName(run.file) + ": " + notice);
  run.notices = std::move(out.notices);
  return ok;
}

JobResult runSteps(PageRun& run) {
  const PlannedFile& file = run.file;
  const std::string name = displayName(file);
  if (!file.refusal.empty()) return failWith(run, file.refusalReason, name + ": not done: " + file.refusal);
  if (!file.skipped.empty()) return skip(run, file.skipped);
  // Decided again as the file starts: another run may have done it since this one was planned.
  if (run.settings.skipExisting && outputsExist(file)) return skip(run, existingOutputLine(file));
  std::string error;
  if (run.source && !openJobInput(file, *run.source, error)) {
    error = openFailure(run, error);
    return failWith(run, readFailureReason(error, file.input), asUserSaidIt(file, error));
  }
  run.count = pagesToEnhance(file, run.source, name, run.display);
  run.facts.pages = run.count;
  const JobResult first = enhanceFirstPage(run, error);
  if (first != JobResult::Written) return endPage(run, first, error);
  run.firstWidth = run.first.image.width;
  run.firstHeight = run.first.image.height;
  const double metadataStart = elapsedSeconds(run.display);
  std::vector<std::string> problems;
  const FirstPageMetadata read = readFirstPageMetadata(run.source, run.first.image, file.outputKind, problems);
  for (const std::string& problem : problems) showProblem(run.display, "warning: " + name + ": " + problem);
  const SourceMetadataPtr& metadata = read.metadata;
  const double writeStart = timed(run, run.times.metadata, metadataStart);
  if (run.count == 1) showProgress(run.display, kWriteStart);
  // In a batch a write's failure may say only where it could not write: its line names the file too.
  const int orientation = read.orientation;
  const ImageFile& before = run.first.asRead.pixels.empty() ? run.first.original : run.first.asRead;
  if (!compareFits(file, before, orientation, error)) return failWith(run, FileReason::TooLarge, name + ": " + error);
  if (!writeOutput(run, metadata.get(), error)) {
    if (run.pageResult != JobResult::Written) return endPage(run, run.pageResult, run.pageFailure);
    if (run.foundInPlace)
      run.writtenMeanwhile = "its output " + quoted(file.output) + " was put in place by another run meanwhile";
    if (!run.writtenMeanwhile.empty()) return skip(run, run.writtenMeanwhile + " (--skip-existing)");
    return failWith(run, FileReason::Io, name + ": " + error);
  }
  if (!writeCompare(file, before, run.first.image, orientation, run.settings, error))
    return failWith(run, FileReason::Io, name + ": " + error);
  // The pages after the first are read and filtered while the output is written, and the metadata goes in after it:
  // counted there.
  run.times.encode = std::max(0.0, elapsedSeconds(run.display) - writeStart - run.laterPagesSeconds);
  showProgress(run.display, 100);
  finishFile(run.display,
             summaryOf(file, run.count - run.leftOut, run.firstWidth, run.firstHeight, elapsedSeconds(run.display)));
  if (run.settings.verbose) {
    showDetail(run.display, name + ": " + stagesLine(run.times));
    showDetail(
        run.display,
        name + ": " + keptLine(run.first.image, run.count - run.leftOut, metadata.get(), file.outputKind, run.notices));
  }
  return JobResult::Written;
}

}  // namespace

JobResult runFileJob(lua_State* L, const PlannedFile& file, const JobSettings& settings, ProgressDisplay& display,
                     FileFacts& facts, ColourSpaceCache* colourSpaces) {
  ImageSource source;
  ColourSpaceCache pagesOnly;
  PageRun run{L, file, settings, display, file.input.empty() ? nullptr : &source};
  run.colourSpaces = colourSpaces ? colourSpaces : &pagesOnly;
  JobResult result = JobResult::Failed;
  // Memory that runs out fails this file only; the batch goes on with the next.
  try {
    result = runSteps(run);
  } catch (const std::bad_alloc&) {
    run.facts.reason = FileReason::OutOfMemory;
    result = fail(display, outOfMemoryLine(run));
  }
  facts = run.facts;
  if (result == JobResult::Written) facts.pages = run.count - run.leftOut;  // those the output holds
  if (result != JobResult::Failed)
    facts.reason = result == JobResult::Skipped     ? FileReason::Skipped
                   : result == JobResult::Cancelled ? FileReason::Cancelled
                                                    : FileReason::None;
  return result;
}

JobResult runFileJob(lua_State* L, const PlannedFile& file, const JobSettings& settings, ProgressDisplay& display) {
  FileFacts facts;
  return runFileJob(L, file, settings, display, facts);
}
