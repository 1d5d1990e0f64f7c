// Control-group memory limits (see memory_limit.h).
#include "cli/memory_limit.h"

#include <sys/stat.h>
#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>

namespace {

constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();
// v1 writes "no limit" as the largest page-aligned signed 64-bit value; anything this large is none.
constexpr std::uint64_t kUnlimitedAbove = std::uint64_t{1} << 62;

// The files one cgroup version keeps its limit, usage and reclaimable page cache in.
struct Controller {
  std::string mount;  // e.g. /sys/fs/cgroup/memory
  std::string limitFile;
  std::string usageFile;
  std::string inactiveKey;  // the memory.stat line of inactive page cache, which the kernel reclaims first
};

bool isFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The first number of a file; false when it holds none (v2's "max", or no such file).
bool readNumber(const std::string& path, std::uint64_t& value) {
  std::ifstream in(path);
  return static_cast<bool>(in >> value);
}

std::uint64_t statValue(const std::string& path, const std::string& key) {
  std::ifstream in(path);
  std::string name;
  std::uint64_t value = 0;
  while (in >> name >> value)
    if (name == key) return value;
  return 0;
}

// What one group leaves: kNoLimit when it sets none.
std::uint64_t leftIn(const Controller& controller, const std::string& folder) {
  std::uint64_t limit = 0, usage = 0;
  if (!readNumber(folder + "/" + controller.limitFile, limit) || limit >= kUnlimitedAbove) return kNoLimit;
  if (!readNumber(folder + "/" + controller.usageFile, usage)) return kNoLimit;
  const std::uint64_t inactive = statValue(folder + "/memory.stat", controller.inactiveKey);
  const std::uint64_t held = usage > inactive ? usage - inactive : 0;
  return limit > held ? limit - held : 0;
}

// From the process's own group up to the mount: a limit may sit on any group above (a Slurm job over its
// steps). In a container the path seen in /proc may not exist under its mount, which is then its own group.
std::uint64_t leastLeft(const Controller& controller, std::string path) {
  std::uint64_t least = kNoLimit;
  for (;;) {
    const std::string folder = controller.mount + path;
    if (isFolder(folder)) least = std::min(least, leftIn(controller, folder));
    if (path.empty() || path == "/") return least;
    const std::size_t slash = path.find_last_of('/');
    path = slash == std::string::npos ? std::string() : path.substr(0, slash);
  }
}

bool namesMemory(const std::string& controllers) {
  std::istringstream names(controllers);
  std::string name;
  while (std::getline(names, name, ','))
    if (name == "memory") return true;
  return false;
}

}  // namespace

std::uint64_t controlGroupMemoryLeft(const std::string& root) {
  const Controller unified{root + "/sys/fs/cgroup", "memory.max", "memory.current", "inactive_file"};
  const Controller legacy{root + "/sys/fs/cgroup/memory", "memory.limit_in_bytes", "memory.usage_in_bytes",
                          "total_inactive_file"};
  std::ifstream groups(root + "/proc/self/cgroup");
  std::uint64_t least = kNoLimit;
  std::string line;
  // Lines are "ID:CONTROLLERS:PATH": v2's is "0::PATH", v1's memory controller's names "memory".
  while (std::getline(groups, line)) {
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (controllers.empty() && line.compare(0, first, "0") == 0)
      least = std::min(least, leastLeft(unified, path));
    else if (namesMemory(controllers))
      least = std::min(least, leastLeft(legacy, path));
  }
  return least;
}
