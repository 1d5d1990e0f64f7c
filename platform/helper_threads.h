// The one way helper threads are started outside the engine (whose worker
// group is its own: engine/worker_thread.h): a piece of work starts its
// helpers, each works on units it takes from what it shares with the caller
// (a counter, an ordered window), and the caller joins them when it stops,
// as libvips' threadpool does. The count comes from the caller
// (processors.h). A thread the system refuses only means fewer helpers: those
// started, and the caller, take every unit between them. Called on one
// thread; `work` runs on the helpers and must not throw.
#pragma once

#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

// Up to `count` threads running work(helper index); fewer when the system refuses some.
template <typename Work>
std::vector<std::thread> startHelpers(std::size_t count, Work work) {
  std::vector<std::thread> started;
  started.reserve(count);  // no reallocation, which could fail with threads running
  try {
    for (std::size_t t = 0; t < count; ++t) started.emplace_back(work, static_cast<int>(t));
  } catch (const std::system_error&) {
  }
  return started;
}

// Waits for every helper to return.
inline void stopHelpers(std::vector<std::thread>& helpers) {
  for (std::thread& helper : helpers) helper.join();
  helpers.clear();
}
