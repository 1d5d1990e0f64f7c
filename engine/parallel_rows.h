// The engine's one way of running work on several threads: a run opens one
// group of workers (openRowWorkers), passes it to every step that loops over
// rows, and closes it before it returns. A step's loop hands its shares to the
// group it is given; with no group (null) the calling thread runs them all. No
// thread outlives the group, so nothing of the engine keeps running (or
// waiting) between runs or after the library is unloaded. Called on the
// driver's thread; the loop bodies run on it and on the group's workers.
//
// Contract of parallelRows(group, rows, fn, context):
// - The rows 0 .. rows - 1 are cut into shares = min(rows, max(threads, 1))
//   contiguous blocks, threads being the group's count (rowThreadCount), exactly
//   as OpenMP's static schedule without a chunk size cuts a loop among that
//   many threads: each share gets rows / shares rows, and the first rows %
//   shares shares one more. Share k covers rowShare(rows, shares, k). rows <= 0
//   means no share and no call.
// - fn(context, rowBegin, rowEnd, share) runs exactly once for every share,
//   with rowBegin < rowEnd. Calls for different shares may run at the same time
//   on different threads; share 0 runs on the calling thread.
// - The split never depends on how many workers could be started: when the
//   system refuses a thread, the workers that did start (down to the calling
//   thread alone) run the shares left over. Work whose output depends only on
//   its own rows (or that combines per-share results in share order) therefore
//   gives the same bytes for any thread count and any refusal.
// - Returns after every share has run and no worker holds the loop any more.
//   fn must not throw and must not talk to the host (Lua, logging, events).
// - Not reentrant from inside fn; only the thread that opened the group posts
//   loops to it.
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

// Workers for all the loops of one run: starting threads for every loop costs
// more than a small image's whole loop. openRowWorkers(threads) starts up to
// threads - 1 workers (fewer when the system refuses) that wait for loops, and
// gives null for threads <= 1 (or when the group itself cannot be had): null is
// a valid group of one thread, the caller. Between loops a worker waits briefly
// awake (the next loop of a run is usually microseconds away), then sleeps.
// closeRowWorkers joins every worker.
struct RowWorkers;
RowWorkers* openRowWorkers(int threads);
void closeRowWorkers(RowWorkers* group);
// How many workers the group started (0 for null).
int rowWorkerCount(const RowWorkers* group);
// The thread count its loops are cut for: the count it was opened with (1 for null).
int rowThreadCount(const RowWorkers* group);

// Closes the group when the scope ends, on every path.
struct RowWorkersScope {
  RowWorkers* group;
  explicit RowWorkersScope(int threads) : group(openRowWorkers(threads)) {}
  ~RowWorkersScope() { closeRowWorkers(group); }
  RowWorkersScope(const RowWorkersScope&) = delete;
  RowWorkersScope& operator=(const RowWorkersScope&) = delete;
};

void parallelRows(RowWorkers* group, int rows, RowShareFn fn, void* context);

// The same for any callable body(rowBegin, rowEnd, share).
template <typename Body>
void parallelRows(RowWorkers* group, int rows, Body&& body) {
  using Plain = typename std::remove_reference<Body>::type;
  parallelRows(
      group, rows,
      [](void* context, int rowBegin, int rowEnd, int share) {
        (*static_cast<Plain*>(context))(rowBegin, rowEnd, share);
      },
      const_cast<void*>(static_cast<const void*>(&body)));
}
