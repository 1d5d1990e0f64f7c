// A group of threads for one loop over rows, started by parallelRows and joined
// before it returns, or a run's group, started once and woken for each loop.
// The calling thread creates the workers and takes part.
#include "engine/parallel_rows.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

namespace {

struct Loop {
  int rows;
  int shares;
  RowShareFn fn;
  void* context;
  // Share 0 belongs to the calling thread; the others go to whoever asks first,
  // so the shares of a worker that could not start are still run.
  std::atomic<int> nextShare{1};
};

void runShare(Loop* loop, int share) {
  const RowRange range = rowShare(loop->rows, loop->shares, share);
  loop->fn(loop->context, range.begin, range.end, share);
}

void runLeftShares(Loop* loop) {
  for (;;) {
    const int share = loop->nextShare.fetch_add(1, std::memory_order_relaxed);
    if (share >= loop->shares) return;
    runShare(loop, share);
  }
}

// Starts up to `wanted` workers into `workers`; returns how many started. The
// first refusal ends the attempt: the system is out of threads or address space
// and will refuse the next one too.
int startWorkers(Loop* loop, std::thread* workers, int wanted) {
  int started = 0;
  while (started < wanted && loop->nextShare.load(std::memory_order_relaxed) < loop->shares) {
    try {
      workers[started] = std::thread(runLeftShares, loop);
    } catch (const std::exception&) {  // std::system_error, or std::bad_alloc for its state
      break;
    }
    ++started;
  }
  return started;
}

// Runs one loop with workers started for it alone.
void runWithOwnThreads(Loop* loop) {
  const int wanted = loop->shares - 1;
  std::unique_ptr<std::thread[]> workers(wanted > 0 ? new (std::nothrow) std::thread[wanted] : nullptr);
  const int started = workers ? startWorkers(loop, workers.get(), wanted) : 0;
  runShare(loop, 0);
  runLeftShares(loop);
  for (int i = 0; i < started; ++i) workers[i].join();
}

thread_local RowWorkers* openGroup = nullptr;

}  // namespace

// Each loop is posted as a new generation with as many tickets as it has
// workers to use; a worker takes one ticket per generation, so none runs a loop
// twice and the driver waits only for those it called.
struct RowWorkers {
  std::mutex mutex;
  std::condition_variable wake;  // workers: a new loop, or closing
  std::condition_variable done;  // driver: the loop's workers are through
  Loop* loop = nullptr;
  std::uint64_t generation = 0;
  int tickets = 0;
  int busy = 0;
  bool closing = false;
  int started = 0;
  std::unique_ptr<std::thread[]> threads;
};

namespace {

void serveLoops(RowWorkers* group) {
  std::uint64_t seen = 0;
  for (;;) {
    Loop* loop = nullptr;
    {
      std::unique_lock<std::mutex> lock(group->mutex);
      group->wake.wait(lock, [&] { return group->closing || (group->generation != seen && group->tickets > 0); });
      if (group->closing) return;
      seen = group->generation;
      --group->tickets;
      loop = group->loop;
    }
    runLeftShares(loop);
    std::lock_guard<std::mutex> lock(group->mutex);
    if (--group->busy == 0) group->done.notify_one();
  }
}

void runWithGroup(RowWorkers* group, Loop* loop) {
  const int called = std::min(group->started, loop->shares - 1);
  if (called > 0) {
    {
      std::lock_guard<std::mutex> lock(group->mutex);
      group->loop = loop;
      ++group->generation;
      group->tickets = called;
      group->busy = called;
    }
    // Not notify_one per ticket: a worker already through this loop could take
    // a wake-up meant for one still asleep, and that one would never come.
    group->wake.notify_all();
  }
  runShare(loop, 0);
  runLeftShares(loop);
  if (called == 0) return;
  std::unique_lock<std::mutex> lock(group->mutex);
  group->done.wait(lock, [&] { return group->busy == 0; });
  group->loop = nullptr;
}

// The first refusal ends the attempt, as for a loop's own threads.
void startGroupThreads(RowWorkers* group, int wanted) {
  group->threads.reset(new (std::nothrow) std::thread[wanted]);
  if (!group->threads) return;
  while (group->started < wanted) {
    try {
      group->threads[group->started] = std::thread(serveLoops, group);
    } catch (const std::exception&) {  // std::system_error, or std::bad_alloc for its state
      return;
    }
    ++group->started;
  }
}

}  // namespace

RowWorkers* openRowWorkers(int threads) {
  if (openGroup != nullptr || threads <= 1) return nullptr;
  auto* group = new (std::nothrow) RowWorkers;
  if (group == nullptr) return nullptr;
  startGroupThreads(group, threads - 1);
  openGroup = group;
  return group;
}

void closeRowWorkers(RowWorkers* group) {
  if (group == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(group->mutex);
    group->closing = true;
  }
  group->wake.notify_all();
  for (int i = 0; i < group->started; ++i) group->threads[i].join();
  if (openGroup == group) openGroup = nullptr;
  delete group;
}

int rowWorkerCount(const RowWorkers* group) { return group ? group->started : 0; }

int rowShareCount(int rows, int threads) {
  if (rows <= 0) return 0;
  return std::min(rows, std::max(threads, 1));
}

RowRange rowShare(int rows, int shares, int share) {
  int size = rows / shares;
  const int extra = rows % shares;
  // The first `extra` shares get one row more, as in the static schedule.
  int begin = size * share + extra;
  if (share < extra) {
    ++size;
    begin = size * share;
  }
  return RowRange{begin, begin + size};
}

void parallelRows(int rows, int threads, RowShareFn fn, void* context) {
  const int shares = rowShareCount(rows, threads);
  if (shares == 0) return;
  Loop loop{rows, shares, fn, context};
  if (openGroup != nullptr) {
    runWithGroup(openGroup, &loop);
  } else {
    runWithOwnThreads(&loop);
  }
}
