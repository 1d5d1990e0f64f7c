// What the system says of a worker process: the processor time it has used
// and whether it is stopped (SIGSTOP, a debugger). The batch names a worker
// that shows neither report nor processor time for a while. Main thread.
#pragma once

#include <sys/types.h>

struct ProcessActivity {
  unsigned long long ticks = 0;  // user and system time of all its threads, in clock ticks
  bool stopped = false;
};

// False when the process cannot be looked at (it has ended).
bool processActivity(pid_t pid, ProcessActivity& activity);
