// The reasons a file was not written (see file_reason.h).
#include "cli/file_reason.h"

namespace {

struct Phrase {
  const char* words;
  FileReason reason;
};

// The readers' lines, most particular first; a line matching none is taken for damage.
const Phrase kReadPhrases[] = {
    {"changed while it was read", FileReason::Io},     // a scanner still writing: later it is whole
    {"out of memory", FileReason::OutOfMemory},        // the readers' own and ReadFault::OutOfMemory
    {"more than the limit of", FileReason::TooLarge},  // --max-megapixels
    {" on a side that ", FileReason::TooLarge},        // the output's format holds no such side
    {"of a kind not read here", FileReason::Unsupported},
    {"not an image file", FileReason::Unsupported},  // a folder, a device, a FIFO
    {" is not a ", FileReason::Unsupported},         // no format we read
    {"cannot open ", FileReason::Io},
    {"cannot read ", FileReason::Io},
};

}  // namespace

const char* reasonCode(FileReason reason) {
  switch (reason) {
    case FileReason::None: return nullptr;
    case FileReason::Damaged: return "damaged";
    case FileReason::Unsupported: return "unsupported";
    case FileReason::TooLarge: return "too-large";
    case FileReason::Io: return "io";
    case FileReason::OutOfMemory: return "out-of-memory";
    case FileReason::Cancelled: return "cancelled";
    case FileReason::Collision: return "collision";
    case FileReason::Skipped: return "skipped";
  }
  return "io";
}

bool retryMayHelp(FileReason reason) {
  return reason == FileReason::Io || reason == FileReason::OutOfMemory || reason == FileReason::Cancelled;
}

FileReason readFailureReason(const std::string& line, const std::string& path) {
  std::string error = line;
  const std::string name = "'" + path + "'";
  for (std::size_t at = error.find(name); !path.empty() && at != std::string::npos; at = error.find(name, at))
    error.replace(at, name.size(), "''");
  // "is not a readable TIFF file: damaged" names the fault itself; it must not be read as " is not a ".
  if (error.find(" is not a readable ") != std::string::npos)
    return error.find("of a kind not read here") != std::string::npos ? FileReason::Unsupported
           : error.find(": out of memory") != std::string::npos       ? FileReason::OutOfMemory
                                                                      : FileReason::Damaged;
  for (const Phrase& phrase : kReadPhrases)
    if (error.find(phrase.words) != std::string::npos) return phrase.reason;
  return FileReason::Damaged;
}

void countFile(RunOutcome& outcome, bool failed, FileReason reason) {
  if (retryMayHelp(reason))
    ++outcome.notDone;
  else if (failed)
    ++outcome.refused;
}

int exitStatusOf(const RunOutcome& outcome) {
  if (outcome.notDone > 0) return kExitNotDone;
  return outcome.refused > 0 ? kExitRefused : 0;
}
