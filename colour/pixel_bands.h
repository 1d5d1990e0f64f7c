// Work on a run of pixels in chunks that a number of threads, the calling one
// among them, take in turn from a shared counter. Only the calling thread
// reports progress (between its chunks), and when its report says stop, the
// others take no further chunk.
// A thread the system refuses only means fewer threads. Called on one thread;
// `work` runs on several at once and must not throw.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

#include "platform/helper_threads.h"

// Told on the calling thread between chunks how many pixels are taken; returning
// false stops the work. An empty one (no function) is never called.
struct PixelProgress {
  bool (*report)(void* context, std::size_t pixelsTaken, std::size_t pixelsTotal) = nullptr;
  void* context = nullptr;
};

// About a millisecond of the slower conversion: a stop is seen soon, and the counter is no contention.
constexpr std::size_t kPixelsPerChunk = std::size_t{1} << 13;

// True when every pixel was done, false when `progress` stopped the work first.
template <typename Work>
bool inPixelChunks(std::size_t count, int threads, PixelProgress progress, const Work& work) {
  const std::size_t chunks = (count + kPixelsPerChunk - 1) / kPixelsPerChunk;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stopped{false};
  const auto takeChunks = [&](bool reports) {
    while (!stopped.load(std::memory_order_relaxed)) {
      const std::size_t taken = std::min(count, next.load(std::memory_order_relaxed) * kPixelsPerChunk);
      if (reports && progress.report && !progress.report(progress.context, taken, count)) {
        stopped.store(true, std::memory_order_relaxed);
        break;
      }
      const std::size_t chunk = next.fetch_add(1, std::memory_order_relaxed);
      if (chunk >= chunks) break;
      work(chunk * kPixelsPerChunk, std::min(count, (chunk + 1) * kPixelsPerChunk));
    }
  };
  const std::size_t helpers = std::min(static_cast<std::size_t>(std::max(threads, 1) - 1), chunks / 8);
  std::vector<std::thread> started = startHelpers(helpers, [&takeChunks](int) { takeChunks(false); });
  takeChunks(true);
  stopHelpers(started);
  return !stopped.load();
}
