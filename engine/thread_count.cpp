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

namespace {

// No more than `count` threads, and none more than the picture has shares of kMinPixelsPerThread.
int threadsWorth(unsigned long long pixels, int count) {
  const unsigned long long shares = pixels / kMinPixelsPerThread;
  if (shares < 1) return 1;
  return shares < static_cast<unsigned long long>(count) ? static_cast<int>(shares) : count;
}

}  // namespace

int runThreadCount(unsigned long long pixels) { return threadsWorth(pixels, processThreadCount()); }

int givenThreadCount(int height, unsigned long long pixels, int threads) {
  return threadsWorth(pixels, height < kMinRowsForThreads || threads < 1 ? 1 : threads);
}
