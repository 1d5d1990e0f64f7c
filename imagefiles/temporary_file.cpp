// Unnamed and named temporaries and putting them in place (see temporary_file.h).
#include "imagefiles/temporary_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "imagefiles/file_names.h"
#include "imagefiles/stale_temporaries.h"

namespace {

std::string systemError(const std::string& what, const std::string& path) {
  return "cannot " + what + " " + quoted(path) + ": " + writeFailureText(errno);
}

// The permissions a new file would get, since mkstemp makes it private.
void giveUsualMode(int fd) {
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
}

// Links the unnamed file under a fresh hidden name beside `target`; false when none could be had.
bool linkUnderFreshName(const TemporaryFile& temporary, const std::string& target, std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = temporaryTemplate(target);
    const int fd = mkstemp(candidate.data());  // a name nobody holds: taken, then freed for the link
    if (fd < 0) return false;
    close(fd);
    unlink(candidate.c_str());
    if (linkat(AT_FDCWD, temporary.path.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      name = candidate;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// Over an existing target the link goes to a hidden name first, then a rename
// replaces the target in one step. Signals wait meanwhile, so that only a
// kill -9 between the two calls can leave the hidden name (complete, and
// removed by a later writer once it is old).
bool replaceTarget(TemporaryFile& temporary, const std::string& target, std::string& error) {
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &before);
  std::string name;
  bool ok = linkUnderFreshName(temporary, target, name);
  if (!ok) error = systemError("write", target);
  if (ok && std::rename(name.c_str(), target.c_str()) != 0) {
    error = systemError("write", target);
    unlink(name.c_str());
    ok = false;
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return ok;
}

}  // namespace

std::string writeFailureText(int code) {
  if (code == ENOSPC || code == EDQUOT) return "the disk is full";
  if (code == EFBIG) return "the file would exceed the size limit";
  return std::strerror(code);
}

bool createUnnamedTemporary(const std::string& folder, TemporaryFile& temporary, bool& unsupported,
                            std::string& error) {
  unsupported = false;
  const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) {
    // EOPNOTSUPP: the file system has no unnamed files; EISDIR or EINVAL: the kernel does not know them.
    unsupported = errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL;
    if (!unsupported) error = systemError("create a file in", folder);
    return false;
  }
  // Writers open the file by this path, and the link goes through it; without /proc neither can.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (access(path.c_str(), W_OK) != 0) {
    close(fd);
    unsupported = true;
    return false;
  }
  temporary = TemporaryFile{fd, path, std::string()};
  return true;
}

bool createNamedTemporary(const std::string& target, TemporaryFile& temporary, std::string& error) {
  std::string name = temporaryTemplate(target);
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    error = systemError("create a file in", folderOf(target));
    return false;
  }
  temporary = TemporaryFile{fd, name, name};
  return true;
}

bool createTemporary(const std::string& target, TemporaryFile& temporary, std::string& error) {
  bool unsupported = false;
  return createUnnamedTemporary(folderOf(target), temporary, unsupported, error) ||
         (unsupported && createNamedTemporary(target, temporary, error));
}

bool syncTemporary(const TemporaryFile& temporary, const std::string& target, std::string& error) {
  if (fsync(temporary.fd) == 0) return true;
  error = systemError("save", target);
  return false;
}

bool putInPlace(TemporaryFile& temporary, const std::string& target, std::string& error) {
  if (!temporary.name.empty()) {
    giveUsualMode(temporary.fd);
    if (std::rename(temporary.name.c_str(), target.c_str()) == 0) {
      temporary.name.clear();
      return true;
    }
    error = systemError("write", target);
    return false;
  }
  // Straight to the name when it is free; linkat never replaces a file.
  if (linkat(AT_FDCWD, temporary.path.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno != EEXIST) {
    error = systemError("write", target);
    return false;
  }
  return replaceTarget(temporary, target, error);
}

// A named temporary to `target` unless it exists: renameat2's RENAME_NOREPLACE, else link (atomic on NFS
// too, and never replacing), else, where the file system has neither (vfat), a look and then a rename.
bool renameIfAbsent(const TemporaryFile& temporary, const std::string& target) {
  if (renameat2(AT_FDCWD, temporary.name.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (link(temporary.name.c_str(), target.c_str()) == 0) {
    unlink(temporary.name.c_str());
    return true;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return false;
  struct stat info {};
  if (lstat(target.c_str(), &info) == 0) {
    errno = EEXIST;
    return false;
  }
  return std::rename(temporary.name.c_str(), target.c_str()) == 0;
}

bool putInPlaceIfAbsent(TemporaryFile& temporary, const std::string& target, bool& existed, std::string& error) {
  existed = false;
  if (!temporary.name.empty()) {
    giveUsualMode(temporary.fd);
    if (renameIfAbsent(temporary, target)) {
      temporary.name.clear();
      return true;
    }
  } else if (linkat(AT_FDCWD, temporary.path.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return true;
  }
  existed = errno == EEXIST;
  error = existed ? quoted(target) + " exists" : systemError("write", target);
  return false;
}

void discardTemporary(TemporaryFile& temporary) {
  if (!temporary.name.empty()) unlink(temporary.name.c_str());
  if (temporary.fd >= 0) close(temporary.fd);
  temporary = TemporaryFile();
}
