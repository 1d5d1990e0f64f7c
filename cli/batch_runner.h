// Batches over worker processes. The filter's state is process-wide, so it
// never runs on two threads of one process: each worker is a process of its
// own with its own Lua state, host environment and plug-in, pinned to its share
// of the machine's processors, and takes one file at a time from the main
// process. The main process starts no plug-in; it hands out files while the
// memory they need fits, shows one overall line, and passes a Ctrl-C (or a
// signal that reached one worker) on to every worker through its cancel event,
// so that each file in flight ends without output.
//
// Worker to main: one line per event on the worker's own pipe, "KIND FILE TEXT":
// P progress percent, S summary (or why the file was skipped), N notice, V a
// --verbose line, E problem, D done (TEXT: the JobResult, the signal that
// cancelled the worker, 0 for none, and the record's facts: reason, width,
// height, pages, pixels; a cancelled worker takes no more files), F the worker
// could not start (FILE -1). Main to worker: the index of the next file, one a
// line; the pipe's end means no more. A report that cannot be written stops
// the batch from handing out more files.
#pragma once

#include <string>
#include <vector>

#include "cli/file_job.h"
#include "cli/output_plan.h"
#include "cli/run_report.h"

struct BatchSettings {
  int workers = 1;
  bool quiet = false;
  std::string plugin;  // the plug-in's path
  JobSettings job;
  // Neither a report nor processor time from a worker for this long: the worker is named.
  double stallSeconds = 30;
};

// Runs every file of `plan`, each ending with a line in `report`; returns the exit
// status (0, kExitRefused, kExitNotDone, 128 + the signal that cancelled it).
int runInWorkers(const std::vector<PlannedFile>& plan, const BatchSettings& settings, RunReport& report);
// "cancelled by SIGTERM: 7 of 24 files were not done[; the remaining files were not started]".
std::string cancelledLine(int signal, int notDone, int total, bool someNotStarted);
