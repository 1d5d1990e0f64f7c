// Pages and metadata of one file's job (see page_files.h).
#include "cli/page_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#include <utility>

#include "imagefiles/file_names.h"

namespace {

// Compares device and inode rather than path text, so a link to the input, or another spelling of
// its path, still counts as the same file. `target` is set only when the answer is true.
bool isOutputOf(const PlannedFile& file, const InputFile& input, std::string& target) {
  for (const std::string& output : {file.output, file.compare}) {
    struct stat info {};
    // An output that does not exist yet fails stat and cannot be the input, so the loop goes on to
    // the next name.
    if (output.empty() || output == kStandardStream || stat(output.c_str(), &info) != 0) continue;
    if (static_cast<std::uint64_t>(info.st_dev) == input.device &&
        static_cast<std::uint64_t>(info.st_ino) == input.inode) {
      target = output;
      return true;
    }
  }
  return false;
}

// Returns false whatever happens, so openJobInput can fill `error` and refuse in one return
// statement.
bool outputIsInput(const PlannedFile& file, const std::string& target, std::string& error) {
  error = quoted(file.input) + ": its output " + quoted(target) + " is an input file, which is never overwritten";
  return false;
}

}  // namespace

bool openJobInput(const PlannedFile& file, ImageSource& source, std::string& error) {
  std::string target;
  if (file.opened) {
    if (isOutputOf(file, *file.opened, target)) return outputIsInput(file, target, error);
    return openImageSourceOf(*file.opened, source, error);
  }
  InputFile input;
  // The duplicate shares its file offset with the run's copy, so moving the position through one
  // moves it for the other.
  if (file.inputDescriptor >= 0) {
    // A duplicate of the run's copy: each job owns its descriptor, the copy stays for the others.
    const int fd = fcntl(file.inputDescriptor, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
      error = std::string("cannot read standard input's copy: ") + std::strerror(errno);
      return false;
    }
    if (!adoptInputFile(fd, file.input, input, error)) return false;
  } else if (!openInputFile(file.input, input, error)) {
    return false;
  }
  // Checked on the identity held in `input` and before the move below, which hands `input` over to
  // the source.
  if (isOutputOf(file, input, target)) return outputIsInput(file, target, error);
  return openImageSource(std::move(input), source, error);
}

// The result is at least 1 on every path: a three-page input gives 3 for TIFF output, but 1 and a
// notice for PNG.
std::uint32_t pagesToEnhance(const PlannedFile& file, const ImageSource* source, const std::string& name,
                             ProgressDisplay& display) {
  if (!source) return 1;
  const std::uint32_t pages = pageCountOf(*source);
  if (pages <= 1) return 1;  // 0: the read says what is wrong
  if (file.outputKind == ImageKind::Tiff) return pages;
  showNotice(display, name + ": only the first of " + std::to_string(pages) +
                          " pages is written: " + kindName(file.outputKind) + " holds one page");
  return 1;
}

void showWhatReadLeftOut(const ImageFile& image, const std::string& name, ProgressDisplay& display) {
  for (const std::string& notice : image.leftOut) showNotice(display, name + ": " + notice);
}
