// --report FILE: a record of every run, one JSON object a line for each input,
// written as each file ends, so that what a killed run did is kept too. Lines
// are appended, each in one write, so that a retried run (a replacement pod
// that starts while the old one stops) adds its records after the earlier
// ones and never cuts them; each record's start and end tell the runs apart.
// Written by the main process only (a batch's workers tell it what
// happened). Main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/file_job.h"
#include "cli/file_reason.h"
#include "cli/output_plan.h"

struct RunReport {
  int fd = -1;  // -1: no --report
  bool ownsFd = false;
  std::string path;      // as given, for the line that says it cannot be written
  std::string settings;  // the run's settings and version, the same in every record
  bool failed = false;   // a record could not be written: the run starts no more files
  std::string failure;   // why
};

// Opens `path` ("-" for standard output) for the report; false with `error`
// filled, also when it is one of the run's inputs.
bool openRunReport(const std::string& path, const std::vector<PlannedFile>& plan, RunReport& report,
                   std::string& error);
// Puts the report on disk and closes it; false (and `failed`) when that fails.
bool closeRunReport(RunReport& report);
// "cannot write the report 'logs/a.jsonl': the disk is full"; empty when it was written.
std::string reportFailureLine(const RunReport& report);

struct FileRecord {
  JobResult result = JobResult::Failed;
  FileFacts facts;
  std::string message;  // the file's summary, the problem or why it was skipped
  std::vector<std::string> notices;
  double start = 0;  // wall-clock seconds since 1970 (UTC)
  double end = 0;
  double seconds = 0;  // how long it took, by a clock no one sets
};

// One line for `file`; a no-op without --report or once it failed.
void reportFile(RunReport& report, const PlannedFile& file, const FileRecord& record);
// "written", "skipped", "failed" or "cancelled".
const char* resultName(JobResult result);
// `text` as a JSON string, quotes included; bytes that are not UTF-8 become U+FFFD.
std::string jsonString(const std::string& text);
// Seconds since 1970 by the wall clock.
double wallSeconds();
// "2027-01-03T23:41:07.250Z".
std::string isoTime(double seconds);
