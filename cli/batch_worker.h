// The worker side of a batch (see batch_runner.h): runs in a forked process.
#pragma once

#include <vector>

#include "cli/batch_runner.h"

struct WorkerPipes {
  int commands = -1;  // read: file indices
  int reports = -1;   // write: event lines
};

// Sets the worker up and runs files until the main process sends no more;
// returns the process's exit status. Never returns into the main process's code.
int runWorker(const std::vector<PlannedFile>& plan, const BatchSettings& settings, WorkerPipes pipes);
