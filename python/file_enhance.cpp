// One image file as the command enhances it (see file_enhance.h). The steps
// and their words are the command's job's (cli/file_job.cpp), with the
// plug-in's call in the form of the array path, which gives its bytes.
#include "python/file_enhance.h"

#include <sys/stat.h>
#include <cerrno>
#include <new>
#include <utility>

#include "imagefiles/atomic_write.h"
#include "imagefiles/file_names.h"
#include "imagefiles/image_source.h"
#include "imagefiles/metadata/metadata_copy.h"
#include "imagefiles/metadata/output_metadata.h"
#include "imagefiles/metadata/png_colour_profile.h"
#include "pixels/pixel_layout.h"
#include "python/array_enhance.h"

namespace {

struct FileRun {
  const std::string& input;
  const std::string& output;
  const FileSettings& settings;
  FileOutcome& outcome;
  ImageKind kind = ImageKind::Unknown;
  ImageSource source{};
  std::uint32_t pages = 1;
  // A page that failed while the output was being written: the failure is the page's, not the writer's.
  FileFailure pageFailure = FileFailure::None;
};

bool fail(FileRun& run, FileFailure failure, const std::string& message, int systemError = 0) {
  run.outcome.failure = failure;
  run.outcome.message = message;
  run.outcome.systemError = systemError;
  return false;
}

bool keepGoing(const FileRun& run) {
  return !run.settings.keepGoing || run.settings.keepGoing(run.settings.keepGoingContext);
}

// Between bands of rows: a stop is the run's outcome, whatever the reader or writer then says.
bool rowsDone(void* context, std::uint32_t, std::uint32_t) {
  auto* run = static_cast<FileRun*>(context);
  if (keepGoing(*run)) return true;
  run->pageFailure = FileFailure::Stopped;
  return false;
}

// Whether the work was stopped; the run's outcome says so from then on.
bool stopped(FileRun& run) {
  if (run.pageFailure != FileFailure::Stopped && keepGoing(run)) return false;
  run.pageFailure = FileFailure::Stopped;
  fail(run, FileFailure::Stopped, run.input + ": stopped: nothing is written for it");
  return true;
}

void notice(FileRun& run, const std::string& text) { run.outcome.notices.push_back(text); }

std::string pageName(const FileRun& run, std::uint32_t page) {
  return run.pages > 1 ? run.input + " page " + std::to_string(page + 1) : run.input;
}

bool chooseKind(FileRun& run) {
  run.kind = run.settings.format != ImageKind::Unknown ? run.settings.format : kindForExtension(run.output);
  if (run.kind != ImageKind::Unknown) return true;
  return fail(run, FileFailure::Unusable,
              quoted(run.output) + ": the name must end in " + knownExtensions() + " (or give format=)");
}

// An input is never overwritten: an output that is the input under any name is refused.
bool isTheInput(const std::string& output, const InputFile& input) {
  struct stat info {};
  return stat(output.c_str(), &info) == 0 && static_cast<std::uint64_t>(info.st_dev) == input.device &&
         static_cast<std::uint64_t>(info.st_ino) == input.inode;
}

bool openInput(FileRun& run) {
  InputFile file;
  std::string error;
  if (!openInputFile(run.input, file, error)) return fail(run, FileFailure::Input, error, errno);
  if (isTheInput(run.output, file))
    return fail(
        run, FileFailure::Unusable,
        quoted(run.input) + ": its output " + quoted(run.output) + " is an input file, which is never overwritten");
  if (!openImageSource(std::move(file), run.source, error)) return fail(run, FileFailure::Input, error);
  const std::uint32_t pages = pageCountOf(run.source);
  if (pages > 1 && run.kind == ImageKind::Tiff) run.pages = pages;
  if (pages > 1 && run.kind != ImageKind::Tiff)
    notice(run, run.input + ": only the first of " + std::to_string(pages) +
                    " pages is written: " + (run.kind == ImageKind::Png ? "PNG" : "JPEG") + " holds one page");
  return true;
}

bool readPage(FileRun& run, std::uint32_t page, ImageFile& image) {
  ReadOptions options;
  options.maxPixels = run.settings.maxPixels;
  options.limitOption = "max_megapixels=";
  options.page = page;
  options.threads = run.settings.threads;
  options.progress = RowProgress{rowsDone, &run};
  options.sixteenBits = run.settings.depth == 16 && (run.kind == ImageKind::Png || run.kind == ImageKind::Tiff);
  if (largestSide(run.kind) < UINT32_MAX) {
    options.largestSide = largestSide(run.kind);
    options.largestSideOf = std::string("a ") + (run.kind == ImageKind::Jpeg ? "JPEG" : "PNG") + " output";
  }
  std::string error;
  const bool read = readImagePage(run.source, options, image, error);
  if (stopped(run)) return false;
  if (!read) {
    if (run.pages > 1) error += " (page " + std::to_string(page + 1) + " of " + std::to_string(run.pages) + ")";
    if (!inputUnchanged(run.source.file))
      error =
          quoted(run.input) + " changed while it was read: nothing is written for it (run again once it is complete)";
    return fail(run, FileFailure::Input, error);
  }
  if (image.sourceBitDepth == 16 && image.bitDepth == 8)
    notice(run, pageName(run, page) + ": 16-bit samples reduced to 8 bits" +
                    (run.kind == ImageKind::Jpeg ? " (JPEG holds 8)"
                     : run.settings.depth == 8   ? " (depth=8)"
                                                 : ""));
  for (const std::string& left : image.leftOut) notice(run, pageName(run, page) + ": " + left);
  image.leftOut.clear();
  return true;
}

// PNG refuses a profile of another colour space than its pixels; a damaged
// profile is left out of every format. (The command's own rule, as it words it.)
void fitProfile(FileRun& run, ImageFile& image, const std::string& name) {
  if (image.iccProfile.empty()) return;
  const bool png = run.kind == ImageKind::Png;
  const bool grey = image.channels <= 2;
  if (png && image.iccProfile.size() >= 20) {
    const std::string space(image.iccProfile.begin() + 16, image.iccProfile.begin() + 20);
    if ((grey && space != "GRAY") || (!grey && space != "RGB ")) {
      notice(run, name + ": the ICC profile is left out: PNG does not allow a '" + space + "' profile on " +
                      (grey ? "grey" : "colour") + " pixels");
      image.iccProfile.clear();
      return;
    }
  }
  const ProfileUse use = !png ? ProfileUse::AnyPixels : grey ? ProfileUse::GreyPixels : ProfileUse::ColourPixels;
  std::string why;
  if (iccProfileSound(image.iccProfile, use, why)) return;
  notice(run, name + ": the ICC profile is left out: it is damaged (" + why + ")");
  image.iccProfile.clear();
}

// Reads page `page` and puts its enhanced pixels in place of its own, in the layout the output holds.
bool enhancePage(FileRun& run, std::uint32_t page, ImageFile& image) {
  if (!readPage(run, page, image)) return false;
  const std::string name = pageName(run, page);
  PixelArray in;
  in.data = image.pixels.data();
  in.height = image.height;
  in.width = image.width;
  in.channels = image.channels;
  in.sampleBytes = image.bitDepth / 8;
  in.sampleStride = in.sampleBytes;
  in.pixelStride = image.channels * in.sampleBytes;
  in.rowStride = static_cast<std::ptrdiff_t>(rowBytesOf(image));
  ArraySettings settings;
  settings.strength = run.settings.strength;
  settings.keepColour = run.settings.keepColour;
  settings.threads = run.settings.threads;
  settings.profile = image.iccProfile.data();
  settings.profileSize = image.iccProfile.size();
  std::string profileNotice;
  settings.profileNotice = &profileNotice;
  std::vector<std::uint8_t> enhanced(image.pixels.size());
  if (enhanceArray(in, enhanced.data(), settings) != ArrayOutcome::Done) throw std::bad_alloc();
  if (!profileNotice.empty()) notice(run, name + ": " + profileNotice);
  image.pixels.swap(enhanced);
  fitProfile(run, image, name);
  if (!kindHoldsAlpha(run.kind) && (image.channels == 2 || image.channels == 4)) {
    notice(run, name + ": the alpha channel is composed over white: JPEG holds none");
    image = withoutAlpha(image);
  }
  return true;
}

// The first page's description takes what the metadata adds to it, as the command's does.
void describeFirstPage(SourceMetadata* metadata, const FileRun& run, ImageFile& first) {
  double x = 0, y = 0;
  if (!(first.dpiX > 0 && first.dpiY > 0) && exifResolution(metadata, x, y)) {
    first.dpiX = x;
    first.dpiY = y;
  }
  if (run.kind != ImageKind::Png) {
    addPngColour(metadata, first.pngColour);
    pngColourAsProfile(first);
  }
}

// Every page into the file at `path`, the first as made already, the others as they are done.
bool writePages(FileRun& run, ImageFile& first, const WriteOptions& options, const std::string& path,
                std::string& error) {
  try {
    PageWriterPtr writer = startPageWriter(path, run.kind, run.pages, options, error);
    if (!writer || !writeNextPage(*writer, first, error)) return false;
    std::vector<std::uint8_t>().swap(first.pixels);
    for (std::uint32_t page = 1; page < run.pages; ++page) {
      ImageFile image;
      if (!enhancePage(run, page, image)) {
        run.pageFailure = run.outcome.failure;
        return false;
      }
      if (!writeNextPage(*writer, image, error)) return false;
    }
    const bool finished = finishPages(*writer, error);
    const int code = errno;  // what the writer met, not what its clean-up did
    writer.reset();
    errno = code;
    return finished;
  } catch (const std::bad_alloc&) {
    // The temporary is discarded by the landing, as after any failed write.
    run.pageFailure = FileFailure::Memory;
    fail(run, FileFailure::Memory, run.input + ": out of memory");
    return false;
  }
}

bool writeOutput(FileRun& run, SourceMetadata* metadata, ImageFile& first) {
  WriteOptions options;
  options.quality = run.settings.quality;
  options.pngCompression = run.settings.pngCompression;
  options.threads = run.settings.threads;
  options.progress = RowProgress{rowsDone, &run};
  OutputMetadata encoded;
  // The same provenance as the command's, so that the same settings give the command's bytes.
  ProvenanceSettings shaped;
  shaped.strength = run.settings.strength;
  shaped.keepColour = run.settings.keepColour;
  shaped.quality = run.settings.quality;
  shaped.pngCompression = run.settings.pngCompression;
  shaped.depth = run.settings.depth;
  prepareOutputMetadata(metadata, first, run.kind, provenanceOf(QUENTA_VERSION, shaped, run.kind), encoded, options);
  Landing landing;
  landing.write = [&](const std::string& path, std::string& error) {
    return writePages(run, first, options, path, error);
  };
  landing.guard = [&](std::string& error) {
    if (stopped(run)) return false;
    if (inputUnchanged(run.source.file)) return true;
    error = quoted(run.input) + " changed while it was read: nothing is written for it (run again once it is complete)";
    return false;
  };
  std::string error;
  if (!writeWhole(run.output, landing, error)) {
    if (stopped(run) || run.pageFailure != FileFailure::None) return false;  // the page's own failure stands
    return fail(run, FileFailure::Output, run.input + ": " + error, errno);
  }
  for (const std::string& line : outputNotices(encoded)) notice(run, run.input + ": " + line);
  return true;
}

bool runSteps(FileRun& run) {
  if (!chooseKind(run) || !openInput(run)) return false;
  ImageFile first;
  if (!enhancePage(run, 0, first)) return false;
  std::vector<std::string> problems;
  const SourceMetadataPtr metadata = readSourceMetadata(run.source, problems);
  for (const std::string& problem : problems) notice(run, "warning: " + run.input + ": " + problem);
  describeFirstPage(metadata.get(), run, first);
  return writeOutput(run, metadata.get(), first);
}

}  // namespace

void startFileSupport() { startMetadataSupport(); }

FileOutcome enhanceFile(const std::string& input, const std::string& output, const FileSettings& settings) {
  FileOutcome outcome;
  FileRun run{input, output, settings, outcome};
  try {
    runSteps(run);
  } catch (const std::bad_alloc&) {
    outcome.failure = FileFailure::Memory;
    outcome.message = input + ": out of memory";
  }
  return outcome;
}
