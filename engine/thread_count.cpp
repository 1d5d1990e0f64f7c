// The process-wide thread count of the per-pixel passes. Driver's thread only,
// always outside a parallel region.
#include "engine/thread_count.h"

#include <omp.h>

#include <cstdint>

namespace {
std::int32_t threadCount = 1;
}  // namespace

int processThreadCount() { return threadCount; }

void chooseThreadCount(int height) {
  threadCount = height < kMinRowsForThreads ? 1 : omp_get_num_procs();
  omp_set_num_threads(threadCount);
}

void useProcessThreadCount() { omp_set_num_threads(threadCount); }
