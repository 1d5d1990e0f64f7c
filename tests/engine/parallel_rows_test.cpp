// The worker group of a run: the split of rows against OpenMP's own static
// schedule, every share run once, the shares truly side by side, and every
// thread gone when the group ends.
#include "engine/parallel_rows.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>
#if defined(__linux__)
#  include <dirent.h>
#endif
#if !defined(_WIN32)
#  include <pthread.h>
#  include <csignal>
#endif

namespace {

struct SplitCase {
  int rows, threads;
  const char* why;
};

const SplitCase kSplits[] = {
    {1, 1, "one row, one thread"},
    {7, 1, "one thread takes every row"},
    {12, 4, "rows divide evenly"},
    {10, 3, "one row left over goes to the first share"},
    {1001, 15, "several rows left over, spread over the first shares"},
    {1001, 7, "a remainder of zero with an odd count"},
    {5, 8, "more threads than rows: one row each, no empty share"},
    {79, 2, "an odd height on two threads"},
};

#if !defined(_WIN32)
// Which thread OpenMP's static schedule gives each row. Not on Windows: the
// pool libgomp leaves behind there can hang the program's exit under Wine
// (the cutting is the same integer arithmetic on every system).
std::vector<int> openmpOwners(int rows, int threads) {
  std::vector<int> owner(rows, -1);
#  pragma omp parallel for schedule(static) num_threads(threads)
  for (int y = 0; y < rows; ++y) owner[y] = omp_get_thread_num();
  return owner;
}
#endif

TEST(ParallelRows, CutsRowsAsOpenMpsStaticSchedule) {
  for (const SplitCase& c : kSplits) {
    std::vector<int> owner(c.rows, -1), calls(c.rows, 0);
    std::mutex mutex;
    const RowWorkersScope workers(c.threads);
    EXPECT_EQ(rowThreadCount(workers.group), c.threads) << c.why;
    parallelRows(workers.group, c.rows, [&](int begin, int end, int share) {
      ASSERT_LT(begin, end) << c.why;
      std::lock_guard<std::mutex> lock(mutex);
      for (int y = begin; y < end; ++y) {
        owner[y] = share;
        ++calls[y];
      }
    });
#if !defined(_WIN32)
    EXPECT_EQ(owner, openmpOwners(c.rows, c.threads)) << c.why;
#endif
    EXPECT_EQ(calls, std::vector<int>(c.rows, 1)) << "every row once: " << c.why;
    const int shares = rowShareCount(c.rows, c.threads);
    for (int k = 0; k < shares; ++k) {
      const RowRange range = rowShare(c.rows, shares, k);
      EXPECT_EQ(owner[range.begin], k) << c.why;
      EXPECT_EQ(owner[range.end - 1], k) << c.why;
    }
  }
}

// Without a group (a run of one thread) the calling thread runs the loop as
// one share.
TEST(ParallelRows, WithoutWorkersTheCallerRunsEveryShare) {
  for (const SplitCase& c : kSplits) {
    std::vector<int> owner(c.rows, -1);
    std::set<std::thread::id> seen;
    RowWorkers* const none = nullptr;
    parallelRows(none, c.rows, [&](int begin, int end, int share) {
      for (int y = begin; y < end; ++y) owner[y] = share;
      seen.insert(std::this_thread::get_id());
    });
    EXPECT_EQ(owner, std::vector<int>(c.rows, 0)) << "one share: " << c.why;
    EXPECT_EQ(seen, std::set<std::thread::id>{std::this_thread::get_id()}) << c.why;
  }
}

// Loops with fewer shares than workers, one right after the other: a worker
// through one loop must not swallow the call meant for another (a lost call
// hangs the loop).
TEST(ParallelRows, AGroupServesManySmallLoopsInARow) {
  const RowWorkersScope workers(15);
  for (int loop = 0; loop < 3000; ++loop) {
    const int rows = 1 + loop % 9;
    std::atomic<int> covered{0};
    parallelRows(workers.group, rows, [&](int begin, int end, int) { covered += end - begin; });
    ASSERT_EQ(covered.load(), rows) << "loop " << loop;
  }
}

#if !defined(_WIN32)
// The host's signal handlers must never run on an engine thread: every
// asynchronous signal is blocked there, while a fault still reaches its handler.
TEST(ParallelRows, WorkersBlockTheHostsSignals) {
  const int blocked[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGCHLD, SIGPIPE, SIGWINCH};
  const int open[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
  const std::thread::id caller = std::this_thread::get_id();
  const RowWorkersScope workers(4);
  ASSERT_EQ(rowWorkerCount(workers.group), 3);
  std::mutex mutex;
  std::vector<sigset_t> masks;
  parallelRows(workers.group, 4, [&](int, int, int) {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    std::lock_guard<std::mutex> lock(mutex);
    if (std::this_thread::get_id() != caller) masks.push_back(mask);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // every share on a thread of its own
  });
  ASSERT_FALSE(masks.empty());
  for (const sigset_t& mask : masks) {
    for (int signal : blocked) EXPECT_TRUE(sigismember(&mask, signal)) << "signal " << signal;
    for (int signal : open) EXPECT_FALSE(sigismember(&mask, signal)) << "signal " << signal;
  }
  sigset_t callers;
  pthread_sigmask(SIG_BLOCK, nullptr, &callers);
  EXPECT_FALSE(sigismember(&callers, SIGINT)) << "the calling thread's mask is as it was";
}
#endif

TEST(ParallelRows, GroupsOfOneThreadAreNull) {
  EXPECT_EQ(openRowWorkers(1), nullptr) << "one thread needs no workers";
  EXPECT_EQ(openRowWorkers(0), nullptr);
  EXPECT_EQ(rowWorkerCount(nullptr), 0);
  EXPECT_EQ(rowThreadCount(nullptr), 1);
  closeRowWorkers(nullptr);
}

TEST(ParallelRows, NothingToDoMeansNoCall) {
  const int rows[] = {0, -1, -1000};
  for (int r : rows) {
    int calls = 0;
    const RowWorkersScope workers(4);
    parallelRows(workers.group, r, [&](int, int, int) { ++calls; });
    EXPECT_EQ(calls, 0) << r << " rows";
  }
}

// Each share waits until all are running: this ends only if every share has a
// thread of its own. Share 0 must be the caller's.
// One loop over 600 rows in which every share waits (up to 20 s) until all
// `threads` shares run at once; `seen` collects the threads that ran them.
struct Meeting {
  bool allMet;
  std::thread::id first;  // the thread that ran share 0
};

Meeting meetInOneLoop(RowWorkers* group, std::mutex& mutex, std::set<std::thread::id>& seen) {
  const int threads = rowThreadCount(group);
  std::atomic<int> running{0};
  std::atomic<bool> allMet{true};
  std::thread::id first;
  parallelRows(group, 600, [&](int, int, int share) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      seen.insert(std::this_thread::get_id());
      if (share == 0) first = std::this_thread::get_id();
    }
    ++running;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (running.load() < threads) {
      if (std::chrono::steady_clock::now() > deadline) {
        allMet = false;
        return;
      }
      std::this_thread::yield();
    }
  });
  return Meeting{allMet.load(), first};
}

// Each share waits until all are running: this ends only if every share has a
// thread of its own. The group's workers are the ones that run side by side,
// loop after loop, and the caller takes the first share.
TEST(ParallelRows, AGroupsWorkersRunSideBySideInEveryLoop) {
  constexpr int kThreads = 6;
  const RowWorkersScope workers(kThreads);
  ASSERT_EQ(rowWorkerCount(workers.group), kThreads - 1);
  std::mutex mutex;
  std::set<std::thread::id> seen;
  for (int loop = 0; loop < 20; ++loop) {
    const Meeting meeting = meetInOneLoop(workers.group, mutex, seen);
    ASSERT_TRUE(meeting.allMet) << "loop " << loop;
    ASSERT_EQ(meeting.first, std::this_thread::get_id()) << "loop " << loop;
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads)) << "the same workers serve every loop";
}

// Pauses longer than a worker stays awake between loops, and shares longer than
// the driver stays awake waiting for them: every worker is woken from its
// sleep for each loop (all shares meet), and the driver from its own.
TEST(ParallelRows, AGroupWakesFromSleepForEveryLoop) {
  constexpr int kThreads = 4;
  const RowWorkersScope workers(kThreads);
  ASSERT_EQ(rowWorkerCount(workers.group), kThreads - 1);
  std::mutex mutex;
  std::set<std::thread::id> seen;
  for (int loop = 0; loop < 10; ++loop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    ASSERT_TRUE(meetInOneLoop(workers.group, mutex, seen).allMet) << "loop " << loop;
    std::atomic<int> covered{0};
    parallelRows(workers.group, 400, [&](int begin, int end, int share) {
      if (share != 0) std::this_thread::sleep_for(std::chrono::milliseconds(3));
      covered += end - begin;
    });
    ASSERT_EQ(covered.load(), 400) << "the driver came back only after every share, loop " << loop;
  }
}

#if defined(__linux__)
int taskCount() {
  DIR* tasks = opendir("/proc/self/task");
  int count = 0;
  while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
  closedir(tasks);
  return count;
}

// A joined thread may still be listed for a moment while the kernel finishes
// its exit: allow it up to two seconds to go.
int settledTaskCount(int limit) {
  int count = taskCount();
  for (int wait = 0; wait < 200 && count > limit; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    count = taskCount();
  }
  return count;
}

TEST(ParallelRows, AGroupStartsItsThreadsOnceAndNoneOutlivesIt) {
  const int before = taskCount();
  for (int round = 0; round < 20; ++round) {
    {
      const RowWorkersScope workers(8);
      ASSERT_EQ(taskCount(), before + 7) << "round " << round;
      for (int loop = 0; loop < 5; ++loop) {
        parallelRows(workers.group, 1000,
                     [](int, int, int) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
        parallelRows(workers.group, 3, [](int, int, int) {});  // fewer shares than workers
      }
      ASSERT_EQ(taskCount(), before + 7) << "loops start no threads of their own, round " << round;
    }
    ASSERT_LE(settledTaskCount(before), before) << "round " << round;
  }
}
#endif

}  // namespace
