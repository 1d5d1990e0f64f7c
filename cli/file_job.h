// One file through the quenta command: read, hand the colour to the plug-in,
// put the result back into the input's layout, write it (and the comparison
// picture) atomically with the input's metadata. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "cli/file_reason.h"
#include "cli/output_plan.h"
#include "cli/progress_display.h"
#include "pixels/look_steps.h"

struct lua_State;
struct ColourSpaceCache;

struct JobSettings {
  int quality = 92;
  bool qualityGiven = false;  // --quality: a lossless WebP input is then written lossy
  bool lossless = false;      // --lossless: WebP coded without loss
  int strength = 100;         // percent of the way from the input to the filter's result
  bool keepColour = false;    // enhance the lightness only (colour pictures)
  LookSteps steps;            // the look's steps before and after the filter
  std::string lookOptions;    // the look and its steps as options, for what the output says made it
  int depth = 16;             // the most bits a sample PNG and TIFF outputs keep (8 or 16)
  int pngCompression = -1;    // zlib level 0..9 for PNG; -1 the writer's default
#if defined(QUENTA_TEST_AIDS)
  int waitForCancelAt = -1;  // at this progress reply, wait for a Ctrl-C
#endif
  bool verbose = false;                         // per-stage times and what was kept, for each file
  std::uint64_t maxPixels = kDefaultMaxPixels;  // refuse inputs that declare more
  int processors = 1;                           // those the job's process may run on: its threads
  // --skip-existing: looked at as each file starts and again before its output is put in place,
  // so that runs over the same files at once do each file once.
  bool skipExisting = false;
};

enum class JobResult { Written, Skipped, Failed, Cancelled };

// What the run's record tells of a file beside its result.
struct FileFacts {
  FileReason reason = FileReason::None;  // why it was not written
  std::uint32_t width = 0;               // the first page's, once read
  std::uint32_t height = 0;
  std::uint32_t pages = 0;   // the pages to enhance, once the input is open
  std::uint64_t pixels = 0;  // of every page read
};

// `colourSpaces`, for --keep-colour, keeps the last colour space made for the
// next picture of the same profile: a caller that runs file after file passes
// its own; null keeps one for the pages of this file alone.
JobResult runFileJob(lua_State* L, const PlannedFile& file, const JobSettings& settings, ProgressDisplay& display,
                     FileFacts& facts, ColourSpaceCache* colourSpaces = nullptr);
JobResult runFileJob(lua_State* L, const PlannedFile& file, const JobSettings& settings, ProgressDisplay& display);
