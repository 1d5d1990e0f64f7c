// --report FILE: a record of every run, one JSON object a line for each input
// (input, output, status, message, megapixels, seconds), written as each file
// ends, so that what a killed run did is kept too. Written by the main process
// only (a batch's workers tell it what happened). Main thread.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli/file_job.h"
#include "cli/output_plan.h"

struct RunReport {
  std::FILE* stream = nullptr;  // null: no --report
  bool ownsStream = false;
};

// Opens `path` ("-" for standard output) for the report; false with `error`
// filled, also when it is one of the run's inputs.
bool openRunReport(const std::string& path, const std::vector<PlannedFile>& plan, RunReport& report,
                   std::string& error);
void closeRunReport(RunReport& report);

struct FileRecord {
  JobResult result = JobResult::Failed;
  std::string message;  // the file's last line: its summary, the problem or why it was skipped
  double megapixels = 0;
  double seconds = 0;
};

// One line for `file`; a no-op without --report.
void reportFile(RunReport& report, const PlannedFile& file, const FileRecord& record);
// "written", "skipped", "failed" or "cancelled".
const char* resultName(JobResult result);
// `text` as a JSON string, quotes included; bytes that are not UTF-8 become U+FFFD.
std::string jsonString(const std::string& text);
