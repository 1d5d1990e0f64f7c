// Input files opened once (see input_file.h).
#include "imagefiles/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <utility>

#include "imagefiles/file_names.h"

namespace {

// Called once folders and regular files are ruled out, so the last line serves whatever other type
// the system may have.
const char* kindOfSpecialFile(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

// Sets `error` only when it refuses. The mode is tested before the size, since a size of 0 means
// an empty file only for a regular one.
bool checkRegular(const std::string& name, const struct stat& info, std::string& error) {
  if (S_ISDIR(info.st_mode)) {
    error = quoted(name) + " is a folder, not an image file";
  } else if (!S_ISREG(info.st_mode)) {
    error = quoted(name) + " is " + kindOfSpecialFile(info.st_mode) + ", not an image file";
  } else if (info.st_size == 0) {
    error = quoted(name) + " is empty";
  } else {
    return true;
  }
  return false;
}

void describe(const struct stat& info, InputFile& input) {
  input.device = static_cast<std::uint64_t>(info.st_dev);
  input.inode = static_cast<std::uint64_t>(info.st_ino);
  input.size = static_cast<std::uint64_t>(info.st_size);
  input.modifiedSeconds = static_cast<std::int64_t>(info.st_mtim.tv_sec);
  input.modifiedNanoseconds = static_cast<std::int64_t>(info.st_mtim.tv_nsec);
}

}  // namespace

// The members' defaults come first, so the assignment finds `fd` at -1 and has nothing to close.
InputFile::InputFile(InputFile&& other) noexcept { *this = std::move(other); }

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this == &other) return *this;
  if (fd >= 0) close(fd);
  // The source is left with -1, so its destructor does not close the descriptor that now belongs
  // here.
  fd = std::exchange(other.fd, -1);
  name = std::move(other.name);
  device = other.device;
  inode = other.inode;
  size = other.size;
  modifiedSeconds = other.modifiedSeconds;
  modifiedNanoseconds = other.modifiedNanoseconds;
  return *this;
}

InputFile::~InputFile() {
  if (fd >= 0) close(fd);
}

bool openInputFile(const std::string& path, InputFile& input, std::string& error) {
  // Non-blocking, so that a FIFO with no writer does not hold the open; fstat
  // on the open descriptor, so that what is checked is what is read.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Kept at once, because the stat below may overwrite errno.
    const int code = errno;
    struct stat info {};
    // A socket cannot be opened at all: say what it is rather than the system's "no such device".
    const bool special = stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
    // For a special file checkRegular fails and leaves its own message, such as "is a socket"; in
    // the other cases the system's reason is given.
    if (!special || checkRegular(path, info, error)) error = "cannot open " + quoted(path) + ": " + std::strerror(code);
    return false;
  }
  // Clears O_NONBLOCK, which was wanted only for the open; close-on-exec is a descriptor flag and
  // stays set.
  if (fcntl(fd, F_SETFL, 0) != 0) {
    error = "cannot open " + quoted(path) + ": " + std::strerror(errno);
    close(fd);
    return false;
  }
  // From here the descriptor is adoptInputFile's, which closes it on failure too.
  return adoptInputFile(fd, path, input, error);
}

bool adoptInputFile(int fd, const std::string& name, InputFile& input, std::string& error) {
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    error = "cannot open " + quoted(name) + ": " + std::strerror(errno);
    close(fd);
    return false;
  }
  if (!checkRegular(name, info, error)) {
    close(fd);
    return false;
  }
  // Filled apart and moved in last, so a refusal leaves `input` as it was; the move closes any
  // file it held.
  InputFile opened;
  opened.fd = fd;
  opened.name = name;
  describe(info, opened);
  input = std::move(opened);
  return true;
}

// The size and times are copied rather than asked again, so inputUnchanged on the copy still
// compares with the first opening.
bool duplicateInputFile(const InputFile& from, InputFile& to) {
  const int fd = fcntl(from.fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return false;
  InputFile copy;
  copy.fd = fd;
  copy.name = from.name;
  copy.device = from.device;
  copy.inode = from.inode;
  copy.size = from.size;
  copy.modifiedSeconds = from.modifiedSeconds;
  copy.modifiedNanoseconds = from.modifiedNanoseconds;
  to = std::move(copy);
  return true;
}

long long readInputAt(const InputFile& input, std::uint64_t offset, void* into, std::size_t bytes) {
  // Must come before the subtraction, which would wrap for an offset past the end. With size 100,
  // offset 90 and 20 bytes asked, 10 are read.
  if (offset >= input.size) return 0;
  if (bytes > input.size - offset) bytes = static_cast<std::size_t>(input.size - offset);
  std::size_t done = 0;
  // pread may give fewer bytes than asked, so it is repeated from where it stopped.
  while (done < bytes) {
    const ssize_t got =
        pread(input.fd, static_cast<char*>(into) + done, bytes - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    // A failure gives -1 even when earlier rounds have read some bytes.
    if (got < 0) return -1;
    if (got == 0) break;  // the file was cut since it was opened
    done += static_cast<std::size_t>(got);
  }
  return static_cast<long long>(done);
}

std::FILE* openInputStream(const InputFile& input) {
  // The stream gets its own descriptor, so closing it leaves the input's open.
  const int fd = fcntl(input.fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  std::FILE* stream = fdopen(fd, "rb");
  if (!stream) {
    close(fd);
    return nullptr;
  }
  // The duplicate shares its file offset with the input, and an earlier stream may have moved it.
  if (std::fseek(stream, 0, SEEK_SET) != 0) {
    std::fclose(stream);
    return nullptr;
  }
  return stream;
}

// Asks the open descriptor, not the path; a failed fstat counts as changed.
bool inputUnchanged(const InputFile& input) {
  struct stat info {};
  if (fstat(input.fd, &info) != 0) return false;
  return static_cast<std::uint64_t>(info.st_size) == input.size &&
         static_cast<std::int64_t>(info.st_mtim.tv_sec) == input.modifiedSeconds &&
         static_cast<std::int64_t>(info.st_mtim.tv_nsec) == input.modifiedNanoseconds;
}
