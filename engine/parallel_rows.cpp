// The run's worker group: started once by openRowWorkers, woken for each loop
// of parallelRows, joined by closeRowWorkers. The thread that opened the group
// posts the loops and takes part in each; its workers run only the shares
// they take and never talk to the host.
#include "engine/parallel_rows.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>

#include "engine/worker_thread.h"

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

// How long a worker through one loop keeps looking for the next before it
// sleeps, and how long the driver looks for its workers to finish before it
// does. The steps of a run follow each other within tens of microseconds, while
// a sleeping thread takes about as long again to be woken: without the wait a
// small image's loops are over before their workers arrive. Long enough to
// bridge those gaps, short enough to cost little when a run pauses or ends.
constexpr auto kSpinBeforeSleep = std::chrono::microseconds(200);

void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Calls done() until it is true or the spin time is over; true if it became true.
template <typename Done>
bool spinUntil(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + kSpinBeforeSleep;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (done()) return true;
      relax();
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

}  // namespace

// A loop is posted by publishing its address and advancing the generation. A
// worker that sees a new generation counts itself in `holding` before it reads
// the address, and out when its shares are done; the driver, through with its
// own shares (so every share has been taken), withdraws the address and waits
// until nobody holds it. Everything here is sequentially consistent: a worker
// either counted itself in before the withdrawal, and is waited for, or reads
// no loop at all, so no worker touches a loop after parallelRows returns.
struct RowWorkers {
  int threads = 1;  // the count the loops are cut for, whatever could start
  int started = 0;
  std::unique_ptr<WorkerThread[]> workers;

  std::atomic<Loop*> loop{nullptr};
  std::atomic<std::uint32_t> generation{0};
  std::atomic<int> holding{0};
  std::atomic<bool> closing{false};

  // Sleeping, for the waits that outlast the spin.
  std::mutex mutex;
  std::condition_variable wake;  // workers: a new loop, or closing
  std::condition_variable done;  // driver: nobody holds the loop any more
  std::atomic<int> sleepers{0};
  std::atomic<bool> driverWaiting{false};
};

namespace {

// The next generation after `seen`, or the group closing (then false).
bool awaitLoop(RowWorkers* group, std::uint32_t seen) {
  const auto posted = [&] { return group->closing.load() || group->generation.load() != seen; };
  if (!spinUntil(posted)) {
    std::unique_lock<std::mutex> lock(group->mutex);
    group->sleepers.fetch_add(1);
    group->wake.wait(lock, posted);
    group->sleepers.fetch_sub(1);
  }
  return !group->closing.load();
}

void leaveLoop(RowWorkers* group) {
  if (group->holding.fetch_sub(1) == 1 && group->driverWaiting.load()) {
    std::lock_guard<std::mutex> lock(group->mutex);
    group->done.notify_one();
  }
}

void serveLoops(void* self) {
  auto* group = static_cast<RowWorkers*>(self);
  std::uint32_t seen = 0;  // generation 0 is no loop
  while (awaitLoop(group, seen)) {
    seen = group->generation.load();
    group->holding.fetch_add(1);
    if (Loop* loop = group->loop.load()) runLeftShares(loop);
    leaveLoop(group);
  }
}

void awaitHolders(RowWorkers* group) {
  const auto free = [&] { return group->holding.load() == 0; };
  if (spinUntil(free)) return;
  std::unique_lock<std::mutex> lock(group->mutex);
  group->driverWaiting.store(true);
  group->done.wait(lock, free);
  group->driverWaiting.store(false);
}

void runWithGroup(RowWorkers* group, Loop* loop) {
  if (loop->shares > 1) {
    group->loop.store(loop);
    group->generation.fetch_add(1);
    if (group->sleepers.load() > 0) {
      // Taken so that no worker is between its last look and its sleep.
      { std::lock_guard<std::mutex> lock(group->mutex); }
      group->wake.notify_all();
    }
  }
  runShare(loop, 0);
  runLeftShares(loop);
  if (loop->shares == 1) return;
  group->loop.store(nullptr);
  awaitHolders(group);
}

}  // namespace

RowWorkers* openRowWorkers(int threads) {
  if (threads <= 1) return nullptr;
  auto* group = new (std::nothrow) RowWorkers;
  if (group == nullptr) return nullptr;
  group->threads = threads;
  const int wanted = threads - 1;
  group->workers.reset(new (std::nothrow) WorkerThread[wanted]);
  // The first refusal ends the attempt: the system is out of threads or
  // address space and would refuse the next one too. The shares of a worker
  // that could not start are run by those that did, down to the caller alone.
  while (group->workers && group->started < wanted &&
         startWorkerThread(&group->workers[group->started], serveLoops, group)) {
    ++group->started;
  }
  return group;
}

void closeRowWorkers(RowWorkers* group) {
  if (group == nullptr) return;
  group->closing.store(true);
  { std::lock_guard<std::mutex> lock(group->mutex); }
  group->wake.notify_all();
  for (int i = 0; i < group->started; ++i) joinWorkerThread(&group->workers[i]);
  delete group;
}

int rowWorkerCount(const RowWorkers* group) { return group ? group->started : 0; }

int rowThreadCount(const RowWorkers* group) { return group ? group->threads : 1; }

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

void parallelRows(RowWorkers* group, int rows, RowShareFn fn, void* context) {
  const int shares = rowShareCount(rows, rowThreadCount(group));
  if (shares == 0) return;
  Loop loop{rows, shares, fn, context};
  if (group == nullptr || group->started == 0) {
    for (int share = 0; share < shares; ++share) runShare(&loop, share);
    return;
  }
  runWithGroup(group, &loop);
}
