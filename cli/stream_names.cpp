// Standard streams under their device names (see stream_names.h).
#include "cli/stream_names.h"

#include <unistd.h>

#include <string>

namespace {

// /proc/PID/fd/N with this process's own id is /proc/self/fd/N.
bool namesOwnDescriptor(const std::string& path, int descriptor) {
  const std::string n = std::to_string(descriptor);
  // The whole text is compared and no link is resolved: for descriptor 0, "/dev/fd/0" matches,
  // while "/dev/fd/00" or a symlink to it stays an ordinary path.
  if (path == "/dev/fd/" + n || path == "/proc/self/fd/" + n || path == "/proc/thread-self/fd/" + n) return true;
  return path == "/proc/" + std::to_string(getpid()) + "/fd/" + n;
}

bool namesStandardInput(const std::string& path) { return path == "/dev/stdin" || namesOwnDescriptor(path, 0); }

bool namesStandardOutput(const std::string& path) { return path == "/dev/stdout" || namesOwnDescriptor(path, 1); }

// Rewrites the option in place; an empty path matches no name and stays empty.
void takeInput(std::string& path) {
  if (namesStandardInput(path)) path = "-";
}

void takeOutput(std::string& path) {
  if (namesStandardOutput(path)) path = "-";
}

}  // namespace

// Each option is checked for its own direction only, so /dev/stdout given as an input is left
// alone. A second call changes nothing, as "-" matches none of the names.
void takeStreamNames(CliOptions& options) {
  for (std::string& input : options.inputs) takeInput(input);
  takeInput(options.filesFrom);
  takeOutput(options.output);
  takeOutput(options.compare);
  takeOutput(options.report);
}
