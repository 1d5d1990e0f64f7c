// Temporary file, fsync, rename, fsync of the folder (see atomic_write.h).
#include "cli/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/interrupt.h"
#include "cli/stale_temporaries.h"
#include "imagefiles/file_names.h"

namespace {

std::string systemError(const std::string& what, const std::string& path) {
  return "cannot " + what + " " + quoted(path) + ": " + writeFailureText(errno);
}

// A new empty file beside the target; hidden, so a folder view shows no litter
// while it grows. Its name says who writes it, so a later run can tell it from
// one that a killed run left behind (and remove those first).
bool makeTemporary(const std::string& target, std::string& temporary, std::string& error) {
  removeStaleTemporaries(target);
  std::string name = temporaryTemplate(target);
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    error = systemError("create a file in", folderOf(target));
    return false;
  }
  close(fd);
  temporary = name;
  setTemporaryFile(temporary.c_str());
  return true;
}

bool syncFile(const std::string& path, int flags, std::string& error) {
  const int fd = open(path.c_str(), flags | O_CLOEXEC);
  bool ok = fd >= 0 && fsync(fd) == 0;
  // A folder that refuses fsync (some file systems do) costs durability, not correctness.
  if (!ok && (flags & O_DIRECTORY) && (errno == EINVAL || errno == EROFS)) ok = true;
  if (!ok) error = systemError("save", path);
  if (fd >= 0) close(fd);
  return ok;
}

// The permissions a new file would get, since mkstemp makes it private.
void giveUsualMode(const std::string& path) {
  const mode_t mask = umask(0);
  umask(mask);
  chmod(path.c_str(), 0666 & ~mask);
}

// Runs the writer; its message names the target, not the temporary, and says what the system said.
bool writeContent(const FileWriter& write, const std::string& temporary, const std::string& target,
                  std::string& error) {
  errno = 0;
  if (write(temporary, error)) return true;
  const int code = errno;
  for (std::size_t at = error.find(temporary); at != std::string::npos; at = error.find(temporary, at))
    error.replace(at, temporary.size(), target);
  if (code != 0) error += ": " + writeFailureText(code);
  return false;
}

}  // namespace

std::string writeFailureText(int code) {
  if (code == ENOSPC || code == EDQUOT) return "the disk is full";
  if (code == EFBIG) return "the file would exceed the size limit";
  return std::strerror(code);
}

bool replaceFileContent(const std::string& path, const std::uint8_t* data, std::size_t size, std::string& error) {
  const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  bool ok = fd >= 0;
  while (ok && size > 0) {
    const ssize_t wrote = write(fd, data, size);
    if (wrote < 0 && errno == EINTR) continue;
    // A write of 0 bytes would loop for ever; the system says no more room.
    if (wrote <= 0) {
      if (wrote == 0) errno = ENOSPC;
      ok = false;
      break;
    }
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  if (!ok) error = systemError("write", path);
  if (fd >= 0 && close(fd) != 0 && ok) {
    error = systemError("write", path);
    ok = false;
  }
  return ok;
}

bool writeAtomically(const std::string& target, const FileWriter& write, const RenameGuard& guard, std::string& error) {
  std::string temporary;
  if (!makeTemporary(target, temporary, error)) return false;
  bool ok = writeContent(write, temporary, target, error) && syncFile(temporary, O_RDONLY, error) && guard(error);
  if (ok) {
    giveUsualMode(temporary);
    ok = std::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok) error = systemError("write", target);
  }
  if (!ok) unlink(temporary.c_str());
  setTemporaryFile(nullptr);
  return ok && syncFile(folderOf(target), O_RDONLY | O_DIRECTORY, error);
}
