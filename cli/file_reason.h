// Why a file of a run was not written, as a stable word for --report and for
// the exit status: whether running it again can help. Main thread only.
#pragma once

#include <string>

enum class FileReason {
  None,         // written
  Damaged,      // the input is damaged or cut short
  Unsupported,  // a kind or layout not read here, or an input that is no image file
  TooLarge,     // more pixels than --max-megapixels, or than the output's format holds
  Io,           // reading or writing failed (a full disk, a lost mount, a missing input)
  OutOfMemory,
  Cancelled,  // a signal, or the run stopped before the file started
  Collision,  // its output is an input or another input's output
  Skipped,    // --skip-existing found its output
};

// "damaged", "unsupported", "too-large", "io", "out-of-memory", "cancelled",
// "collision", "skipped"; null for None.
const char* reasonCode(FileReason reason);
// Whether the same command again may do the file: I/O, memory, cancellation.
bool retryMayHelp(FileReason reason);
// The reason of a failure to open or read the input `path`, from the reader's
// line, whose wording the image-file module keeps for each kind of fault (the
// input's own name, which may hold any words, is left out of the match).
FileReason readFailureReason(const std::string& error, const std::string& path);

// Exit statuses beside 0, 2 (usage) and 128 + a signal.
constexpr int kExitRefused = 1;   // some input is damaged, unsupported, too large or collides: retrying won't help
constexpr int kExitNotDone = 75;  // some file was not done (sysexits' EX_TEMPFAIL): the same command again may do it

// What the files of a run came to, for its exit status.
struct RunOutcome {
  int notDone = 0;  // failed or cancelled for a reason a retry may mend
  int refused = 0;  // failed for good
};
void countFile(RunOutcome& outcome, bool failed, FileReason reason);
// kExitNotDone when any file was not done, else kExitRefused when any was refused, else 0.
int exitStatusOf(const RunOutcome& outcome);
