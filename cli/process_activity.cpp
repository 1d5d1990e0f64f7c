// A process's activity from /proc/PID/stat (see process_activity.h). The
// command's name, in parentheses, may hold spaces and parentheses itself: the
// fields are counted from the last closing one.
#include "cli/process_activity.h"

#include <cstdio>
#include <cstring>
#include <string>

bool processActivity(pid_t pid, ProcessActivity& activity) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  std::FILE* stat = std::fopen(path.c_str(), "r");
  if (!stat) return false;
  char line[1024];
  const bool read = std::fgets(line, sizeof line, stat) != nullptr;
  std::fclose(stat);
  const char* after = read ? std::strrchr(line, ')') : nullptr;
  if (!after) return false;
  // After the name: state, then 10 fields up to utime (the 14th field) and stime.
  char state = 0;
  unsigned long long user = 0, system = 0;
  if (std::sscanf(after + 1, " %c %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu %llu", &state, &user, &system) != 3)
    return false;
  activity.ticks = user + system;
  activity.stopped = state == 'T' || state == 't';
  return true;
}
