// Temporary file, fsync, link or rename into place, fsync of the folder (see atomic_write.h).
#include "imagefiles/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "imagefiles/file_names.h"
#include "imagefiles/stale_temporaries.h"
#include "imagefiles/temporary_file.h"

namespace {

std::string systemError(const std::string& what, const std::string& path) {
  return "cannot " + what + " " + quoted(path) + ": " + writeFailureText(errno);
}

// A new empty file for `target`: unnamed where the folder allows it; a named
// one is registered with the signal handlers, so a fatal signal removes it.
// Abandoned named ones of earlier writers go first.
bool makeTemporary(const std::string& target, const Landing& landing, TemporaryFile& temporary, std::string& error) {
  removeStaleTemporaries(target, std::time(nullptr));
  if (!createTemporary(target, temporary, error)) return false;
  if (!temporary.name.empty() && landing.temporaries) landing.temporaries(temporary.name.c_str());
  return true;
}

void forget(const Landing& landing, TemporaryFile& temporary) {
  discardTemporary(temporary);
  if (landing.temporaries) landing.temporaries(nullptr);
}

bool syncFolder(const std::string& path, std::string& error) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool ok = fd >= 0 && fsync(fd) == 0;
  // A folder that refuses fsync (some file systems do) costs durability, not correctness.
  if (!ok && (errno == EINVAL || errno == EROFS)) ok = true;
  if (!ok) error = systemError("save", path);
  if (fd >= 0) close(fd);
  return ok;
}

// Runs the writer; its message names the target, not the temporary, and says what the system said.
bool writeContent(const FileWriter& write, const std::string& temporary, const std::string& target,
                  std::string& error) {
  errno = 0;
  if (write(temporary, error)) return true;
  const int code = errno;
  for (std::size_t at = error.find(temporary); at != std::string::npos; at = error.find(temporary, at))
    error.replace(at, temporary.size(), target);
  if (code == 0) return false;
  // The codec's own words for a failed write ("Write Error", "out of disk space?") say less than the
  // system's and would say it twice: "cannot write 'a.png' (Write Error): the disk is full".
  const std::size_t open = error.rfind(" (");
  if (!error.empty() && error.back() == ')' && open != std::string::npos &&
      error.find(target, open) == std::string::npos)
    error.erase(open);
  error += ": " + writeFailureText(code);
  return false;
}

}  // namespace

bool writeWhole(const std::string& target, const Landing& landing, std::string& error) {
  TemporaryFile temporary;
  if (!makeTemporary(target, landing, temporary, error)) return false;
  bool ok = false;
  try {
    ok = writeContent(landing.write, temporary.path, target, error) && syncTemporary(temporary, target, error) &&
         landing.guard(error) &&
         (landing.keptExisting ? putInPlaceIfAbsent(temporary, target, *landing.keptExisting, error)
                               : putInPlace(temporary, target, error));
  } catch (...) {  // memory that ran out in the writer: the temporary goes all the same
    forget(landing, temporary);
    throw;
  }
  forget(landing, temporary);
  return ok && syncFolder(folderOf(target), error);
}
