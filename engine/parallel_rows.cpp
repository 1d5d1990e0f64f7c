// A group of threads for one loop over rows, started by parallelRows and joined
// before it returns. The calling thread creates the workers and takes part.
#include "engine/parallel_rows.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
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

}  // namespace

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
  const int wanted = shares - 1;
  std::unique_ptr<std::thread[]> workers(wanted > 0 ? new (std::nothrow) std::thread[wanted] : nullptr);
  const int started = workers ? startWorkers(&loop, workers.get(), wanted) : 0;
  runShare(&loop, 0);
  runLeftShares(&loop);
  for (int i = 0; i < started; ++i) workers[i].join();
}
