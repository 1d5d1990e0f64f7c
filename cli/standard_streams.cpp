// Standard input and output through temporary files (see standard_streams.h).
#include "cli/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/interrupt.h"

namespace {

std::string temporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder && *folder ? folder : "/tmp";
}

// A new private file in the temporary folder, open for writing; -1 with `error` filled.
int makeTemporary(const char* purpose, std::string& path, std::string& error) {
  std::string name = temporaryFolder() + "/quenta-" + purpose + "-XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    error = "cannot make a temporary file in '" + temporaryFolder() + "': " + std::strerror(errno);
    return -1;
  }
  path = name;
  return fd;
}

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t done = write(fd, data, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

// Copies `from` to `to` until the end of `from`; errno tells what failed.
bool copyStream(int from, int to, bool& readFailed) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = read(from, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    readFailed = got < 0;
    if (got <= 0) return got == 0;
    if (!writeAll(to, buffer, static_cast<std::size_t>(got))) return false;
  }
}

}  // namespace

bool copyStandardInput(std::string& path, std::string& error) {
  if (isatty(STDIN_FILENO)) {
    error = "standard input (-) is a terminal: pipe or redirect an image into it (quenta - < photo.jpg)";
    return false;
  }
  const int fd = makeTemporary("stdin", path, error);
  if (fd < 0) return false;
  setStandardInputCopy(path.c_str());
  bool readFailed = false;
  const bool ok = copyStream(STDIN_FILENO, fd, readFailed);
  const int code = errno;
  if (close(fd) != 0 && ok) {
    error = "cannot keep standard input in '" + path + "': " + std::strerror(errno);
  } else if (!ok) {
    error =
        std::string(readFailed ? "cannot read standard input: " : "cannot keep standard input in '" + path + "': ") +
        std::strerror(code);
  } else {
    return true;
  }
  removeStandardInputCopy(path);
  return false;
}

void removeStandardInputCopy(const std::string& path) {
  setStandardInputCopy(nullptr);
  if (!path.empty()) unlink(path.c_str());
}

bool standardOutputIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

bool writeToStandardOutput(const FileWriter& write, const RenameGuard& guard, std::string& error) {
  std::string path;
  const int made = makeTemporary("stdout", path, error);
  if (made < 0) return false;
  close(made);
  setTemporaryFile(path.c_str());
  bool ok = write(path, error) && guard(error);
  // The temporary is ours; messages name where the user sent the image.
  for (std::size_t at = error.find(path); at != std::string::npos; at = error.find(path, at))
    error.replace(at, path.size(), "standard output");
  const int fd = ok ? open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
  if (ok && fd < 0) {
    error = "cannot read back '" + path + "': " + std::strerror(errno);
    ok = false;
  }
  bool readFailed = false;
  if (fd >= 0) {
    ok = copyStream(fd, STDOUT_FILENO, readFailed);
    if (!ok) error = std::string("cannot write to standard output: ") + std::strerror(errno);
    close(fd);
  }
  unlink(path.c_str());
  setTemporaryFile(nullptr);
  return ok;
}
