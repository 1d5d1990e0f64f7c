// Owner-tagged temporary names and the clean-up of stale ones (see stale_temporaries.h).
// A temporary is named ".NAME.quenta-BOOT-PID-START-XXXXXX" (a long NAME cut, with a hash).
#include "cli/stale_temporaries.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "imagefiles/file_names.h"

namespace {

// The first 8 characters of the kernel's boot id; "nboot" where there is none.
std::string bootTag() {
  char id[40] = "";
  std::FILE* file = std::fopen("/proc/sys/kernel/random/boot_id", "r");
  const bool read = file && std::fgets(id, sizeof id, file) && std::strlen(id) >= 8;
  if (file) std::fclose(file);
  return read ? std::string(id, 8) : std::string("nboot");
}

// A process's start time in clock ticks since boot (field 22 of /proc/PID/stat); 0 when it does not exist.
unsigned long long startTimeOf(long pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  std::FILE* file = std::fopen(path, "r");
  if (!file) return 0;
  char line[1024] = "";
  const bool read = std::fgets(line, sizeof line, file) != nullptr;
  std::fclose(file);
  const char* after = read ? std::strrchr(line, ')') : nullptr;  // the command name may hold spaces
  unsigned long long start = 0;
  // After ") " come the state (field 3) and fields 4..21, then the start time.
  if (!after ||
      std::sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                  &start) != 1)
    return 0;
  return start;
}

// The owner's tag and the random part add up to 53 bytes; a name longer than
// this would take the temporary past the file system's NAME_MAX though the
// output's own name is legal, so it is cut and a hash of the whole takes the
// rest (the same for every run, so a stale one is still found).
constexpr std::size_t kLongestKept = NAME_MAX - 64;

std::string shortenedName(const std::string& name) {
  if (name.size() <= kLongestKept) return name;
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (const unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
  char tag[20];
  std::snprintf(tag, sizeof tag, "~%016llx", static_cast<unsigned long long>(hash));
  std::size_t cut = kLongestKept - std::strlen(tag);
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // not inside a UTF-8 character
  return name.substr(0, cut) + tag;
}

std::string prefixOf(const std::string& target) { return "." + shortenedName(baseName(target)) + ".quenta-"; }

// Whether the owner written into a temporary's name (after the prefix) is gone.
bool ownerGone(const std::string& tag, const std::string& boot) {
  char theirBoot[16] = "";
  long pid = 0;
  unsigned long long start = 0;
  if (std::sscanf(tag.c_str(), "%15[^-]-%ld-%llu-", theirBoot, &pid, &start) != 3 || pid <= 0) return false;
  if (theirBoot != boot) return true;  // made before this boot: nobody can still be writing it
  return startTimeOf(pid) != start;
}

bool isOwnRegularFile(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == getuid();
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

std::string temporaryTemplate(const std::string& target) {
  const long pid = static_cast<long>(getpid());
  return folderOf(target) + "/" + prefixOf(target) + bootTag() + "-" + std::to_string(pid) + "-" +
         std::to_string(startTimeOf(pid)) + "-XXXXXX";
}

void removeStaleTemporaries(const std::string& target) {
  const std::string folder = folderOf(target);
  const std::string prefix = prefixOf(target);
  const std::string boot = bootTag();
  std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
  if (!dir) return;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0 || !ownerGone(name.substr(prefix.size()), boot)) continue;
    const std::string path = folder + "/" + name;
    if (isOwnRegularFile(path)) unlink(path.c_str());
  }
}
