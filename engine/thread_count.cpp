// The process-wide thread count of a run (see thread_count.h). Driver's thread
// only, before the run's group is opened.
#include "engine/thread_count.h"

#include <cstdint>

namespace {

std::int32_t threadCount = 1;

}  // namespace

int processThreadCount() { return threadCount; }

void chooseThreadCount(int height, int processors) {
  threadCount = height < kMinRowsForThreads || processors < 1 ? 1 : processors;
}

int runThreadCount(unsigned long long pixels) {
  const unsigned long long shares = pixels / kMinPixelsPerThread;
  const int count = processThreadCount();
  if (shares < 1) return 1;
  return shares < static_cast<unsigned long long>(count) ? static_cast<int>(shares) : count;
}
