// One file through the quenta command: read, hand the colour to the plug-in,
// put the result back into the input's layout, write it (and the comparison
// picture) atomically with the input's metadata. Main thread only.
#pragma once

#include <string>

#include "cli/output_plan.h"
#include "cli/progress_display.h"

struct lua_State;

struct JobSettings {
  int quality = 92;
  int waitForCancelAt = -1;  // test aid: at this progress reply, wait for a Ctrl-C
};

enum class JobResult { Written, Failed, Cancelled };

JobResult runFileJob(lua_State* L, const PlannedFile& file, const JobSettings& settings, ProgressDisplay& display);
