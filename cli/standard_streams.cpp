// Standard input and output through temporary files (see standard_streams.h).
#include "cli/standard_streams.h"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/interrupt.h"
#include "imagefiles/file_names.h"
#include "imagefiles/picture_end.h"
#include "imagefiles/temporary_file.h"

namespace {

constexpr std::uint64_t kHeadroomBytes = std::uint64_t{64} << 20;
constexpr std::uint64_t kBytesPerPixelAtMost = 8;  // four samples of 16 bits
constexpr std::size_t kHeadBytes = 12;             // enough to tell the kind (a RIFF form type ends at 12)

std::string temporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder && *folder ? folder : "/tmp";
}

// A file of this process alone in the temporary folder: unnamed, or named and
// unlinked at once where the folder has no unnamed files. -1 with `error` filled.
int makeInputCopy(std::string& error) {
  const std::string folder = temporaryFolder();
  TemporaryFile file;
  bool unsupported = false;
  if (createUnnamedTemporary(folder, file, unsupported, error)) return file.fd;
  if (unsupported && createNamedTemporary(folder + "/quenta-stdin", file, error)) {
    unlink(file.name.c_str());
    return file.fd;
  }
  error = "cannot keep standard input: " + error;
  return -1;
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

std::string megabytes(std::uint64_t bytes) { return std::to_string(bytes / 1000000) + " MB"; }

// Copies standard input to `to`, at most `limit` bytes; stops after the first
// bytes when they are no image (the job then says so), and at the end of a PNG
// or JPEG, where a reader of the same bytes in a file stops too: what follows
// is never read. False with `error` filled.
bool copyBounded(int to, std::uint64_t limit, StandardInputCopy& copy, std::string& error) {
  char buffer[1 << 16];
  std::uint8_t head[kHeadBytes] = {};
  std::uint64_t total = 0;
  PictureEnd end;
  while (end.phase != PictureEnd::Phase::Done) {
    const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = std::string("cannot read standard input: ") + std::strerror(errno);
      return false;
    }
    if (got == 0) break;
    const std::size_t picture =
        feedPictureEnd(end, reinterpret_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(got));
    if (total < kHeadBytes)
      std::memcpy(head + total, buffer, std::min<std::uint64_t>(kHeadBytes - total, static_cast<std::uint64_t>(got)));
    total += picture;
    if (total > limit) {
      error = "standard input holds more than " + megabytes(limit) +
              ", more than a picture within the pixel limit can take (8 bytes a pixel, plus 64 MB); "
              "--max-megapixels raises it";
      return false;
    }
    if (!writeAll(to, buffer, picture)) {
      error = "cannot keep standard input in " + quoted(temporaryFolder()) + ": " + writeFailureText(errno);
      return false;
    }
    if (total >= kHeadBytes && sniffImageBytes(head, kHeadBytes) == ImageKind::Unknown) break;
  }
  copy.kind = sniffImageBytes(head, static_cast<std::size_t>(std::min<std::uint64_t>(total, kHeadBytes)));
  return true;
}

}  // namespace

std::uint64_t standardInputLimit(std::uint64_t maxPixels) {
  const std::uint64_t most = UINT64_MAX - kHeadroomBytes;
  return (maxPixels > most / kBytesPerPixelAtMost ? most : maxPixels * kBytesPerPixelAtMost) + kHeadroomBytes;
}

bool copyStandardInput(std::uint64_t limit, StandardInputCopy& copy, bool& usage, std::string& error) {
  usage = isatty(STDIN_FILENO) != 0;
  if (usage) {
    error = "standard input (-) is a terminal: pipe or redirect an image into it (quenta - < photo.jpg)";
    return false;
  }
  // A redirected file is an input like a named one: no output may overwrite it.
  struct stat info {};
  if (fstat(STDIN_FILENO, &info) == 0 && S_ISREG(info.st_mode)) {
    copy.isFile = true;
    copy.device = static_cast<std::uint64_t>(info.st_dev);
    copy.inode = static_cast<std::uint64_t>(info.st_ino);
  }
  const int fd = makeInputCopy(error);
  if (fd < 0) return false;
  if (!copyBounded(fd, limit, copy, error)) {
    close(fd);
    return false;
  }
  copy.fd = fd;
  return true;
}

void closeStandardInputCopy(StandardInputCopy& copy) {
  if (copy.fd >= 0) close(copy.fd);
  copy.fd = -1;
}

bool standardOutputIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

bool writeToStandardOutput(const FileWriter& write, const RenameGuard& guard, std::string& error) {
  TemporaryFile file;
  bool unsupported = false;
  const std::string folder = temporaryFolder();
  if (!createUnnamedTemporary(folder, file, unsupported, error) &&
      !(unsupported && createNamedTemporary(folder + "/quenta-stdout", file, error)))
    return false;
  if (!file.name.empty()) setTemporaryFile(file.name.c_str());
  bool ok = false;
  try {
    ok = write(file.path, error) && guard(error);
  } catch (...) {  // memory that ran out in the writer: the temporary goes all the same
    discardTemporary(file);
    setTemporaryFile(nullptr);
    throw;
  }
  // The temporary is ours; messages name where the user sent the image.
  for (std::size_t at = error.find(file.path); at != std::string::npos; at = error.find(file.path, at))
    error.replace(at, file.path.size(), "standard output");
  bool readFailed = false;
  if (ok && lseek(file.fd, 0, SEEK_SET) != 0) {
    error = std::string("cannot read back the image for standard output: ") + std::strerror(errno);
    ok = false;
  }
  if (ok && !copyStream(file.fd, STDOUT_FILENO, readFailed)) {
    error = std::string(readFailed ? "cannot read back the image for standard output: "
                                   : "cannot write to standard output: ") +
            writeFailureText(errno);
    ok = false;
  }
  discardTemporary(file);
  setTemporaryFile(nullptr);
  return ok;
}
