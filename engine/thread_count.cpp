// The process-wide thread count of a run (see thread_count.h). Driver's thread
// only, before the run's group is opened. One of the engine's two files that
// call the system (with worker_thread.cpp).
#include "engine/thread_count.h"

#include <cstdint>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <sched.h>
#  include <unistd.h>
#endif

namespace {

std::int32_t threadCount = 1;

// The processors this process may run on: its affinity mask (as taskset or
// start /affinity set it), counted as OpenMP's omp_get_num_procs counts it.
// Asked here rather than of an OpenMP runtime, which would stay in the process
// (and leave memory behind) each time a host loads and unloads the plug-in.
int processorCount() {
#if defined(_WIN32)
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 1;
  int count = 0;
  for (; process != 0; process &= process - 1) ++count;
  return count;
#else
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    return count > 0 ? count : 1;
  }
  // More processors than a cpu_set_t holds: all that are online.
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
#endif
}

}  // namespace

int processThreadCount() { return threadCount; }

void chooseThreadCount(int height) { threadCount = height < kMinRowsForThreads ? 1 : processorCount(); }
