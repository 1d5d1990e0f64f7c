// The settings a run's records carry, so that QA can tell how each output was
// made: the options that change what is written, and the command's version.
// Main thread.
#pragma once

#include <string>

#include "cli/cli_options.h"

// `"settings":{...},"version":"1.2.0"`, the tail of every record of the run.
std::string settingsRecord(const CliOptions& options);
