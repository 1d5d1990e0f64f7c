// One file through the quenta command: read, hand the colour to the plug-in,
// put the result back into the input's layout, write it (and the comparison
// picture) atomically with the input's metadata. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "cli/output_plan.h"
#include "cli/progress_display.h"

struct lua_State;

struct JobSettings {
  int quality = 92;
  int strength = 100;                           // percent of the way from the input to the filter's result
  bool keepColour = false;                      // enhance the lightness only (colour pictures)
  int depth = 16;                               // the most bits a sample PNG and TIFF outputs keep (8 or 16)
  int pngCompression = -1;                      // zlib level 0..9 for PNG; -1 the writer's default
  int waitForCancelAt = -1;                     // test aid: at this progress reply, wait for a Ctrl-C
  bool verbose = false;                         // per-stage times and what was kept, for each file
  std::uint64_t maxPixels = kDefaultMaxPixels;  // refuse inputs that declare more
  int processors = 1;                           // those the job's process may run on: its threads
};

enum class JobResult { Written, Skipped, Failed, Cancelled };

// `declaredPixels` gets the size the input's header declares once it is
// opened (0 for the sample or an input that cannot be read), for the report.
JobResult runFileJob(lua_State* L, const PlannedFile& file, const JobSettings& settings, ProgressDisplay& display,
                     std::uint64_t& declaredPixels);
