// --dry-run: what a run would do with each input, said and not done. Main thread.
#pragma once

#include <string>
#include <vector>

#include "cli/file_list.h"
#include "cli/output_plan.h"

// One line for each planned file on standard output: "INPUT -> OUTPUT", or why it
// would be skipped or refused (a collision named as one), with its shard when
// the run is split in `shard.count` parts; then, unless `quiet`, a summary on
// standard error. `inputs` are the paths the plan was made from, in order.
// Returns the status the run would end with on its refusals: 1 when some file
// would fail, else 0; 1 too when standard output cannot take the lines.
int showDryRun(const std::vector<PlannedFile>& plan, const std::vector<std::string>& inputs, const Shard& shard,
               bool quiet);
