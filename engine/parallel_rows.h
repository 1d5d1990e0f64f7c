// The engine's one way of running work on several threads: a group of threads
// started for one loop over rows and joined before that loop returns, or, while
// the driver's thread holds a RowWorkers group open, that group's threads, woken
// for each loop and joined when the group closes. No thread outlives the call,
// so nothing of the engine keeps running (or waiting) between runs or after the
// library is unloaded. Called on the driver's thread.
//
// Contract of parallelRows(rows, threads, fn, context):
// - The rows 0 .. rows - 1 are cut into shares = min(rows, max(threads, 1))
//   contiguous blocks exactly as OpenMP's static schedule without a chunk size
//   cuts a loop among that many threads: each share gets rows / shares rows,
//   and the first rows % shares shares one more. Share k covers rowShare(rows,
//   shares, k). rows <= 0 means no share and no call.
// - fn(context, rowBegin, rowEnd, share) runs exactly once for every share,
//   with rowBegin < rowEnd. Calls for different shares may run at the same time
//   on different threads; share 0 runs on the calling thread.
// - The split never depends on how many threads could be started: when the
//   system refuses a thread, the threads that did start (down to the calling
//   thread alone) run the shares left over. With a group open the same holds
//   for the workers it could start. Work whose output depends only on
//   its own rows (or that combines per-share results in share order) therefore
//   gives the same bytes for any thread count and any refusal.
// - Returns after every share has run and every started thread has joined.
//   fn must not throw and must not talk to the host (Lua, logging, events).
// - Not reentrant from inside fn; runs must not overlap (the driver's rule).
#pragma once

#include <type_traits>

struct RowRange {
  int begin;
  int end;  // one past the last row
};

using RowShareFn = void (*)(void* context, int rowBegin, int rowEnd, int share);

// The number of shares a loop over `rows` rows gets on `threads` threads.
int rowShareCount(int rows, int threads);

// Rows of share `share` (0 <= share < shares) when `rows` rows are cut into
// `shares` blocks by the static schedule.
RowRange rowShare(int rows, int shares, int share);

void parallelRows(int rows, int threads, RowShareFn fn, void* context);

// Workers for all the loops of one run: starting threads for every loop costs
// more than a small image's whole loop. openRowWorkers(threads) starts up to
// threads - 1 workers (fewer when the system refuses; none for threads <= 1)
// that wait for loops; until closeRowWorkers, every parallelRows on the thread
// that opened the group hands its shares to them instead of starting threads of
// its own, each loop still returning only after all its shares have run and no
// worker holds it any more. Between loops a worker waits briefly awake (the
// next loop of a run is usually microseconds away), then sleeps.
// closeRowWorkers joins every worker. One group at a time per thread: while one
// is open, a second open gives null. Null is a valid group of no workers.
struct RowWorkers;
RowWorkers* openRowWorkers(int threads);
void closeRowWorkers(RowWorkers* group);
// How many workers the group started (0 for null).
int rowWorkerCount(const RowWorkers* group);

// Closes the group when the scope ends, on every path.
struct RowWorkersScope {
  RowWorkers* group;
  explicit RowWorkersScope(int threads) : group(openRowWorkers(threads)) {}
  ~RowWorkersScope() { closeRowWorkers(group); }
  RowWorkersScope(const RowWorkersScope&) = delete;
  RowWorkersScope& operator=(const RowWorkersScope&) = delete;
};

// The same for any callable body(rowBegin, rowEnd, share).
template <typename Body>
void parallelRows(int rows, int threads, Body&& body) {
  using Plain = typename std::remove_reference<Body>::type;
  parallelRows(
      rows, threads,
      [](void* context, int rowBegin, int rowEnd, int share) {
        (*static_cast<Plain*>(context))(rowBegin, rowEnd, share);
      },
      const_cast<void*>(static_cast<const void*>(&body)));
}
