// The running program's own folder (see program_files.h).
#include "host/program_files.h"

#if defined(_WIN32)
#  include "platform/kernel.h"
#else
#  include <unistd.h>
#endif

namespace {

std::string programPath() {
#if defined(_WIN32)
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  if (length == 0 || length >= sizeof path) return std::string();  // no path, or one cut short
  return std::string(path, length);
#else
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return std::string();
  // readlink writes no terminating zero, so the string is built from the returned length.
  return std::string(path, static_cast<std::size_t>(length));
#endif
}

}  // namespace

std::string besideThisProgram(const char* file) {
  const std::string self = programPath();
  if (self.empty()) return file;
  // Keeps the separator: "/opt/q/host" gives "/opt/q/" plus the file. With no separator, npos + 1
  // wraps to 0 and the folder part is empty.
  return self.substr(0, self.find_last_of("\\/") + 1) + file;
}
