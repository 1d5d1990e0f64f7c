// quenta: enhances image files from the command line through the real stack:
// the host's Lua environment, the plug-in, and a Lua script per file that calls
// Quenta as the host application's scripts do. Main thread; the engine inside
// the plug-in may use more.
#include <malloc.h>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include "cli/batch_runner.h"
#include "cli/cli_options.h"
#include "cli/dry_run.h"
#include "cli/file_job.h"
#include "cli/file_list.h"
#include "cli/folder_inputs.h"
#include "cli/interrupt.h"
#include "cli/kept_folders.h"
#include "cli/plugin_location.h"
#include "cli/plugin_session.h"
#include "cli/run_report.h"
#include "cli/run_settings.h"
#include "cli/standard_streams.h"
#include "colour/colour_space.h"
#include "imagefiles/metadata/metadata_copy.h"
#include "platform/processors.h"

namespace {

constexpr int kExitUsage = 2;

// The look's steps, each amount given on its own taking the look's place; --look photo keeps the colour.
LookSteps lookStepsOf(const CliOptions& options, bool& keepColour) {
  LookSteps steps;
  if (options.look == "page") {
    steps.paper = true;
    steps.noiseGuard = 60;
  } else if (options.look == "dim") {
    steps.lift = 100;
    steps.noiseGuard = 100;
    steps.shadows = 70;
  } else if (options.look == "photo") {
    keepColour = true;
    steps.shadows = 100;
    steps.highlights = 50;
  }
  steps.paper = steps.paper || options.paper;
  for (auto [given, amount] :
       {std::pair{options.lift, &steps.lift}, std::pair{options.noiseGuard, &steps.noiseGuard},
        std::pair{options.shadows, &steps.shadows}, std::pair{options.highlights, &steps.highlights}})
    if (given >= 0) *amount = given;
  return steps;
}

std::string lookOptionsOf(const CliOptions& options) {
  std::string out = options.look.empty() ? "" : " --look " + options.look;
  if (options.paper) out += " --paper";
  for (auto [name, given] : {std::pair{"--lift", options.lift}, std::pair{"--noise-guard", options.noiseGuard},
                             std::pair{"--shadows", options.shadows}, std::pair{"--highlights", options.highlights}})
    if (given >= 0) out += std::string(" ") + name + " " + std::to_string(given);
  return out;
}

JobSettings settingsOf(const CliOptions& options) {
  JobSettings settings;
  settings.quality = options.quality;
  settings.qualityGiven = options.qualityGiven;
  settings.lossless = options.lossless;
  settings.strength = options.strength;
  settings.keepColour = options.keepColour;
  settings.depth = options.depth;
  settings.steps = lookStepsOf(options, settings.keepColour);
  settings.lookOptions = lookOptionsOf(options);
  settings.pngCompression = options.pngCompression;
#if defined(QUENTA_TEST_AIDS)
  settings.waitForCancelAt = options.waitForCancelAt;
#endif
  settings.verbose = options.verbose;
  settings.maxPixels = static_cast<std::uint64_t>(options.maxMegapixels * 1e6);
  settings.processors = processorsOfThisProcess();
  settings.skipExisting = options.skipExisting;
  return settings;
}

std::string nameOf(const PlannedFile& file) {
  return !file.shownAs.empty() ? file.shownAs : file.input.empty() ? "sample page" : file.input;
}

// The record of a file that did not start: cancelled, or the report gone.
FileRecord notStarted(const std::string& message) {
  FileRecord record;
  record.result = JobResult::Cancelled;
  record.facts.reason = FileReason::Cancelled;
  record.message = message;
  record.start = record.end = wallSeconds();
  return record;
}

// The file in progress and every one after it: cancelled, each in the report, all in one line.
int cancelFrom(const std::vector<PlannedFile>& plan, std::size_t at, ProgressDisplay& display, RunReport& report,
               FileRecord record) {
  const int signal = interruptSignal();
  const std::string name = nameOf(plan[at]);
  if (plan.size() > 1) showProblem(display, name + ": cancelled, nothing was written");
  record.result = JobResult::Cancelled;
  record.facts.reason = FileReason::Cancelled;
  record.message = name + ": cancelled, nothing was written";
  reportFile(report, plan[at], record);
  for (std::size_t later = at + 1; later < plan.size(); ++later)
    reportFile(report, plan[later], notStarted("not started: the run was cancelled by " + signalName(signal)));
  const int total = static_cast<int>(plan.size());
  showProblem(display, cancelledLine(signal, total - static_cast<int>(at), total, at + 1 < plan.size()));
  return cancelledStatus(signal);
}

// Every file in turn; a failed one does not stop the others, a Ctrl-C or a report that cannot be written does.
int runBatch(lua_State* L, const std::vector<PlannedFile>& plan, const CliOptions& options, RunReport& report) {
  ProgressDisplay display;
  display.mode = chooseDisplayMode(options.quiet);
  const JobSettings settings = settingsOf(options);
  const auto start = std::chrono::steady_clock::now();
  BatchTally tally;
  RunOutcome outcome;
  const int total = static_cast<int>(plan.size());
  tally.total = total;
  ColourSpaceCache colourSpaces;  // --keep-colour: one colour space made serves every file of its profile
  for (int i = 0; i < total && !report.failed; ++i) {
    const PlannedFile& file = plan[static_cast<std::size_t>(i)];
    FileRecord record;
    record.start = wallSeconds();
    beginFile(display, nameOf(file), i + 1, total);
    record.result = runFileJob(L, file, settings, display, record.facts, &colourSpaces);
    record.end = wallSeconds();
    record.seconds = elapsedSeconds(display);
    record.message = display.message;
    record.notices = display.notices;
    if (record.result == JobResult::Cancelled)
      return cancelFrom(plan, static_cast<std::size_t>(i), display, report, record);
    reportFile(report, file, record);
    countFile(outcome, record.result == JobResult::Failed, record.facts.reason);
    if (record.result == JobResult::Failed) ++tally.failed;
    if (record.result == JobResult::Skipped) ++tally.skipped;
    if (record.result == JobResult::Written) ++tally.written;
    if (interrupted() && i + 1 < total)
      return cancelFrom(plan, static_cast<std::size_t>(i + 1), display, report, notStarted(""));
  }
  tally.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (total > 1 && !report.failed) showNotice(display, batchSummary(tally));
  return exitStatusOf(outcome);
}

int runWithPlugin(const std::vector<PlannedFile>& plan, const CliOptions& options, const std::string& plugin,
                  RunReport& report) {
  char error[1024];
  lua_State* L = openPluginSession(plugin.c_str(), error, sizeof error);
  if (!L) {
    std::fprintf(stderr, "quenta: %s\n", error);
    return kExitNotDone;
  }
  startMetadataSupport();
  const int status = runBatch(L, plan, options, report);
  stopMetadataSupport();
  closePluginSession(L);
  return status;
}

// Files that are more than a line: neither refused nor skipped.
int filesToDo(const std::vector<PlannedFile>& plan) {
  return static_cast<int>(std::count_if(
      plan.begin(), plan.end(), [](const PlannedFile& file) { return file.refusal.empty() && file.skipped.empty(); }));
}

// Several files at once in worker processes, or one after the other in this one.
int runFiles(const std::vector<PlannedFile>& plan, const CliOptions& options, RunReport& report) {
  std::string missing;
  const std::string plugin = options.plugin.empty() ? defaultPluginPath(missing) : options.plugin;
  if (plugin.empty()) {
    std::fprintf(stderr, "quenta: %s\n", missing.c_str());
    return kExitNotDone;
  }
  BatchSettings batch;
  batch.workers = std::min(options.jobs > 0 ? options.jobs : processorsOfThisProcess(), filesToDo(plan));
  if (batch.workers <= 1) return runWithPlugin(plan, options, plugin, report);
  batch.quiet = options.quiet;
  batch.plugin = plugin;
  batch.job = settingsOf(options);
#if defined(QUENTA_TEST_AIDS)
  batch.stallSeconds = options.stallSeconds;
#endif
  return runInWorkers(plan, batch, report);
}

bool anyOutputOfKind(const std::vector<PlannedFile>& plan, ImageKind kind) {
  return std::any_of(plan.begin(), plan.end(), [kind](const PlannedFile& file) {
    const bool compare =
        !file.compare.empty() && (kindForExtension(file.compare) == kind ||
                                  (kind == ImageKind::Jpeg && kindForExtension(file.compare) == ImageKind::Unknown));
    return file.skipped.empty() && (file.outputKind == kind || compare);
  });
}

// Settings that no output of this run uses are said once, not silently dropped.
void noteUnusedSettings(const std::vector<PlannedFile>& plan, const CliOptions& options) {
  if (options.quiet) return;
  const bool coded = anyOutputOfKind(plan, ImageKind::Webp) || anyOutputOfKind(plan, ImageKind::Heic) ||
                     anyOutputOfKind(plan, ImageKind::Avif) || anyOutputOfKind(plan, ImageKind::Jxl);
  if (options.qualityGiven && !coded && !anyOutputOfKind(plan, ImageKind::Jpeg))
    std::fputs("quenta: --quality sets JPEG, WebP, HEIC, AVIF and JPEG XL quality only: no output of this run is one\n",
               stderr);
  if (options.qualityGiven && options.lossless)
    std::fputs("quenta: --quality is for lossy outputs: --lossless writes without loss whatever it says\n", stderr);
  if (options.lossless && !coded)
    std::fputs(
        "quenta: --lossless applies to WebP, HEIC, AVIF and JPEG XL only (PNG and TIFF are always lossless): no "
        "output of this run is one\n",
        stderr);
  if (options.pngCompression >= 0 && !anyOutputOfKind(plan, ImageKind::Png))
    std::fputs("quenta: --png-compression applies to PNG only: no output of this run is PNG\n", stderr);
}

bool readsStandardInput(const CliOptions& options) {
  return std::find(options.inputs.begin(), options.inputs.end(), kStandardStream) != options.inputs.end();
}

const char* kindLabel(ImageKind kind) { return kindName(kind); }

// -o -, or standard input without -o: it goes to standard output, as filters do.
bool writesStandardOutput(const CliOptions& options) {
  return options.output == kStandardStream || (options.output.empty() && readsStandardInput(options));
}

// --format decides over the output's name; a name that says another format is written as --format says.
void noteFormatOverName(const CliOptions& options, ImageKind format) {
  const ImageKind named = kindForExtension(options.output);
  if (options.quiet || format == ImageKind::Unknown || named == ImageKind::Unknown || named == format) return;
  std::fprintf(stderr, "quenta: '%s' is written as %s, as --format says, though its name says %s\n",
               options.output.c_str(), kindLabel(format), kindLabel(named));
}

bool isFolderPath(const std::string& path) {
  struct stat info {};
  return path != kStandardStream && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// --recursive: each folder among the inputs gives way to its pictures, found in place.
void expandFolders(const CliOptions& options, std::vector<std::string>& inputs) {
  if (!options.recursive) return;
  std::vector<std::string> expanded;
  for (const std::string& input : inputs) {
    if (isFolderPath(input)) {
      addFolderPictures(input, {options.output, options.compare}, expanded);
    } else {
      expanded.push_back(input);
    }
  }
  inputs.swap(expanded);
}

// The inputs: those on the command line, then the list's, folders taken whole with --recursive.
// False with `error` filled.
bool gatherInputs(const CliOptions& options, std::vector<std::string>& inputs, std::string& error) {
  inputs = options.inputs;
  if (options.filesFrom.empty()) {
    expandFolders(options, inputs);
    if (!options.recursive || !inputs.empty() || options.inputs.empty()) return true;
    error = "no file in the folders given ends in " + std::string(knownExtensions());
    return false;
  }
  if (options.filesFrom == kStandardStream && readsStandardInput(options)) {
    error = "standard input cannot carry both the list (--files-from -) and an image (-)";
    return false;
  }
  const std::size_t given = inputs.size();
  if (!readFileList(options.filesFrom, inputs, error)) return false;
  const bool listed = inputs.size() > given;
  expandFolders(options, inputs);
  if (!inputs.empty() && (listed || given > 0)) return true;
  error = "the list " +
          std::string(options.filesFrom == kStandardStream ? "on standard input" : "'" + options.filesFrom + "'") +
          " names no files";
  return false;
}

// --shard is checked before a long list is read; it splits the inputs, never the built-in sample.
bool shardOf(const CliOptions& options, Shard& shard, std::string& error) {
  if (options.shard.empty()) return true;
  if (!parseShard(options.shard, shard, error)) return false;
  if (!options.inputs.empty() || !options.filesFrom.empty()) return true;
  error = "--shard splits the inputs: name files or give --files-from LIST";
  return false;
}

// --shard and --skip-existing narrow the plan made for the whole list, so that
// every shard refuses the same collisions. A dry run shows every shard's files.
void narrowPlan(const CliOptions& options, const Shard& shard, const std::vector<std::string>& inputs,
                std::vector<PlannedFile>& plan) {
  if (!options.dryRun) keepShard(plan, inputs, shard);
  if (options.skipExisting) skipExistingOutputs(plan);
}

// --report and -o - would mix the record into the image on standard output.
bool checkReport(const CliOptions& options, std::string& error) {
  if (options.report != kStandardStream || options.output != kStandardStream) return true;
  error = "--report - and -o - cannot share standard output: give the report a file name";
  return false;
}

// The report is opened before any folder is made: a run it cannot record changes nothing.
// A dry run opens no report and makes no folder.
int planRun(const CliOptions& options, PlanRequest& request, std::vector<PlannedFile>& plan, RunReport& report,
            Shard& shard) {
  std::string error;
  if (!checkReport(options, error) || !shardOf(options, shard, error) ||
      !gatherInputs(options, request.inputs, error)) {
    std::fprintf(stderr, "quenta: %s\n", error.c_str());
    return kExitUsage;
  }
  const std::string repeated = dropRepeatedInputs(request.inputs);
  if (!repeated.empty() && !options.quiet) std::fprintf(stderr, "quenta: %s\n", repeated.c_str());
  request.output = options.output;
  request.compare = options.compare;
  request.keepFolders = options.keepFolders;
  request.recursive = options.recursive;
  if (!options.format.empty()) request.format = kindForExtension("." + options.format);
  noteFormatOverName(options, request.format);
  bool inputFailed = false;  // standard input could not be had: the file fails, the usage was right
  if (writesStandardOutput(options) && standardOutputIsTerminal()) {
    error =
        "standard output is a terminal, where no image is sent: redirect standard output (> out.png), pipe it on, "
        "or name a file with -o";
  } else if (readsStandardInput(options)) {
    bool usage = false;
    const std::uint64_t limit = standardInputLimit(settingsOf(options).maxPixels);
    inputFailed = !copyStandardInput(limit, request.standardInput, usage, error) && !usage;
  }
  if (error.empty() && planOutputs(request, plan, error)) {
    narrowPlan(options, shard, request.inputs, plan);
    if (options.dryRun) return -1;
    report.settings = settingsRecord(options);
    if (openRunReport(options.report, plan, report, error) && makeOutputFolders(request, error) &&
        (!options.keepFolders || makeKeptFolders(plan, error)))
      return -1;
  }
  std::fprintf(stderr, "quenta: %s\n", error.c_str());
  if (!inputFailed) return kExitUsage;
  // Standard input that holds more than any picture within the limit is refused for good.
  return error.find("standard input holds more than") == 0 ? kExitRefused : kExitNotDone;
}

}  // namespace

int main(int argc, char** argv) {
  // Pictures are freed mid-run (the one as read once it is in the host's bitmap); left to glibc, the
  // mapping threshold rises to the size of the first one freed, and the next ones below it come from the
  // heap and never go back (a grey picture cost a byte a pixel more at the peak). Fixed, each large block
  // is a mapping of its own and freeing it hands its pages back.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  CliOptions options;
  const int parsed = parseCliOptions(argc, argv, options);
  if (parsed >= 0) return parsed;
  installInterruptHandlers();
  PlanRequest request;
  std::vector<PlannedFile> plan;
  Shard shard;
  RunReport report;
  int status = planRun(options, request, plan, report, shard);
  if (status < 0 && options.dryRun) {
    status = showDryRun(plan, request.inputs, shard, options.quiet);
    closeStandardInputCopy(request.standardInput);
    return status;
  }
  if (status < 0 && plan.empty()) {
    if (!options.quiet) std::fprintf(stderr, "quenta: shard %s has no files of this list\n", options.shard.c_str());
    status = 0;
  }
  if (status < 0) {
    noteUnusedSettings(plan, options);
    try {
      status = runFiles(plan, options, report);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "quenta: %s\n", e.what());
      status = kExitNotDone;
    }
  }
  // The one line of a report that lost records; the files it has none of are to be done again.
  if (!closeRunReport(report)) {
    std::fprintf(stderr, "quenta: %s; the run stopped, run it again\n", reportFailureLine(report).c_str());
    if (status < 128) status = kExitNotDone;
  }
  closeStandardInputCopy(request.standardInput);
  return status;
}
