// Units of one page (strips or tiles) made on helper threads and taken in
// order by the calling thread: a helper claims the next unit, but no further
// ahead of the taking than a window, so the units in flight stay few; the
// caller waits for each in turn. Helpers and caller share only this record.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/helper_threads.h"

class OrderedUnits {
 public:
  OrderedUnits(std::size_t count, std::size_t window) : count_(count), window_(window), states_(count) {}

  // Helpers: the next unit to make, once it is within the window; false when
  // none is left or the caller has stopped.
  bool claim(std::uint32_t& index);
  // Helpers: unit `index` is made (or failed).
  void finish(std::uint32_t index, bool ok);
  // Caller: waits for unit `index`; false when it failed.
  bool await(std::size_t index);
  // Caller: unit `index` is taken, which moves the window on.
  void taken(std::size_t index);
  // Caller: no more units are wanted; waiting helpers return.
  void stop();

 private:
  struct State {
    bool ready = false;
    bool failed = false;
  };
  const std::size_t count_;
  const std::size_t window_;
  std::vector<State> states_;
  std::atomic<std::uint32_t> next_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t taken_ = 0;  // guarded by the mutex
  bool stopped_ = false;   // guarded by the mutex
};
