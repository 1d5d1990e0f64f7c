// What the quenta command shows on standard error: a progress bar per file
// when standard error is a terminal, one summary line per file otherwise,
// nothing but problems with --quiet. Notices and errors are always one line
// each and never tear a bar. Main thread only.
#pragma once

#include <string>
#include <vector>

// Report: a worker process of a batch, which sends what it would show to the
// batch's main process as lines on `reportFd` (see batch_runner.h).
enum class DisplayMode { Bar, Lines, Quiet, Report };

struct ProgressDisplay {
  DisplayMode mode = DisplayMode::Lines;
  int reportFd = -1;   // Report mode: where the lines go
  int fileIndex = -1;  // Report mode: the file of the batch they are about
  std::string label;   // "[2/5] name.jpg"
  int percent = -1;
  bool barShown = false;
  double startSeconds = 0;
  // For --report, shown or not: the file's summary, the problem that ended it
  // or why it was skipped, and every notice about it.
  std::string message;
  std::vector<std::string> notices;
};

DisplayMode chooseDisplayMode(bool quiet);
void beginFile(ProgressDisplay& display, const std::string& name, int index, int total);
// Moves the bar; a no-op unless the mode is Bar. Safe inside a Lua callback: it cannot throw.
void showProgress(ProgressDisplay& display, int percent) noexcept;
// The file is done (or skipped): its summary line (Lines and Bar modes).
void finishFile(ProgressDisplay& display, const std::string& summary);
// The file ended without output: the bar goes, the caller reports why.
void abandonFile(ProgressDisplay& display);
// Seconds since beginFile.
double elapsedSeconds(const ProgressDisplay& display);
// A notice (shown unless quiet) and an error or warning (always shown), prefixed "quenta: ".
void showNotice(ProgressDisplay& display, const std::string& text);
void showProblem(ProgressDisplay& display, const std::string& text);
// A --verbose line: shown as a notice, but neither the record's message nor one of its notices.
void showDetail(ProgressDisplay& display, const std::string& text);

// What a batch came to, for its last line.
struct BatchTally {
  int total = 0;
  int written = 0;
  int skipped = 0;
  int failed = 0;
  double seconds = 0;
  double megapixels = 0;  // of the files written; 0 when not known
};
// "4 files written (1.23 s, 41.2 MP/s)", "2 of 11 files failed, 9 written (0.80 s)".
std::string batchSummary(const BatchTally& tally);
// The time a run has left at the pace it went so far, for a bar: "about 2 min 10 s
// left", "about 40 s left"; empty while too little of it is done to tell.
std::string timeLeftText(double elapsedSeconds, double fractionDone);
