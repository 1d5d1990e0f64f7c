// Temporary names and the clean-up of abandoned ones (see stale_temporaries.h).
#include "imagefiles/stale_temporaries.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>

#include "imagefiles/file_names.h"

namespace {

constexpr std::size_t kLongestFileName = 255;  // NAME_MAX of Linux file systems
const char kMark[] = ".quenta-";
const char kUnique[] = "XXXXXX";

// ".NAME.quenta-", NAME cut so that the whole temporary name fits a folder. Earlier
// runs named theirs ".NAME.quenta-BOOT-PID-START-XXXXXX": the same prefix.
std::string prefixOf(const std::string& target) {
  const std::size_t room = kLongestFileName - 1 - (sizeof kMark - 1) - (sizeof kUnique - 1);
  return "." + baseName(target).substr(0, room) + kMark;
}

bool abandoned(const std::string& path, std::time_t now) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == getuid() &&
         now - info.st_mtime > kAbandonedAfterSeconds;
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

std::string temporaryTemplate(const std::string& target) { return folderOf(target) + "/" + prefixOf(target) + kUnique; }

void removeStaleTemporaries(const std::string& target, std::time_t now) {
  const std::string folder = folderOf(target);
  const std::string prefix = prefixOf(target);
  std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
  if (!dir) return;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string path = folder + "/" + name;
    if (abandoned(path, now)) unlink(path.c_str());
  }
}
