// The worker group of one loop and the group of a run: the split of rows
// against OpenMP's own static schedule, every share run once, the shares truly
// side by side, and every thread gone when the loop (or the group) ends.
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
    parallelRows(c.rows, c.threads, [&](int begin, int end, int share) {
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

// With a group open the rows are cut the same way, whether the group has as
// many workers as the loop has shares, fewer, or more.
TEST(ParallelRows, AGroupCutsRowsTheSameWay) {
  for (int groupThreads : {2, 4, 16}) {
    const RowWorkersScope workers(groupThreads);
    ASSERT_EQ(rowWorkerCount(workers.group), groupThreads - 1);
    for (const SplitCase& c : kSplits) {
      std::vector<int> owner(c.rows, -1), calls(c.rows, 0);
      std::mutex mutex;
      parallelRows(c.rows, c.threads, [&](int begin, int end, int share) {
        std::lock_guard<std::mutex> lock(mutex);
        for (int y = begin; y < end; ++y) {
          owner[y] = share;
          ++calls[y];
        }
      });
      EXPECT_EQ(calls, std::vector<int>(c.rows, 1)) << "every row once: " << c.why << ", group " << groupThreads;
      const int shares = rowShareCount(c.rows, c.threads);
      for (int k = 0; k < shares; ++k) {
        const RowRange range = rowShare(c.rows, shares, k);
        for (int y = range.begin; y < range.end; ++y) ASSERT_EQ(owner[y], k) << c.why << ", group " << groupThreads;
      }
    }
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
    parallelRows(rows, 15, [&](int begin, int end, int) { covered += end - begin; });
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
  parallelRows(4, 4, [&](int, int, int) {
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

TEST(ParallelRows, OneGroupAtATimeOnAThread) {
  EXPECT_EQ(openRowWorkers(1), nullptr) << "one thread needs no workers";
  EXPECT_EQ(rowWorkerCount(nullptr), 0);
  closeRowWorkers(nullptr);
  RowWorkers* first = openRowWorkers(3);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(openRowWorkers(3), nullptr) << "a second group while one is open";
  closeRowWorkers(first);
  RowWorkers* again = openRowWorkers(3);
  EXPECT_NE(again, nullptr) << "closing the group allows the next";
  closeRowWorkers(again);
}

TEST(ParallelRows, NothingToDoMeansNoCall) {
  const int rows[] = {0, -1, -1000};
  for (int r : rows) {
    int calls = 0;
    parallelRows(r, 4, [&](int, int, int) { ++calls; });
    EXPECT_EQ(calls, 0) << r << " rows";
  }
}

TEST(ParallelRows, ACountBelowOneMeansTheCallingThreadAlone) {
  for (int threads : {0, -3}) {
    std::set<std::thread::id> seen;
    parallelRows(50, threads, [&](int begin, int end, int share) {
      EXPECT_EQ(begin, 0);
      EXPECT_EQ(end, 50);
      EXPECT_EQ(share, 0);
      seen.insert(std::this_thread::get_id());
    });
    EXPECT_EQ(seen, std::set<std::thread::id>{std::this_thread::get_id()}) << threads;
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

Meeting meetInOneLoop(int threads, std::mutex& mutex, std::set<std::thread::id>& seen) {
  std::atomic<int> running{0};
  std::atomic<bool> allMet{true};
  std::thread::id first;
  parallelRows(600, threads, [&](int, int, int share) {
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

TEST(ParallelRows, SharesRunSideBySideAndTheCallerTakesTheFirst) {
  constexpr int kThreads = 6;
  std::mutex mutex;
  std::set<std::thread::id> seen;
  const Meeting meeting = meetInOneLoop(kThreads, mutex, seen);
  EXPECT_TRUE(meeting.allMet);
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads));
  EXPECT_EQ(meeting.first, std::this_thread::get_id());
}

// The same with a group: its workers are the ones that run side by side, loop
// after loop, and the caller still takes the first share.
TEST(ParallelRows, AGroupsWorkersRunSideBySideInEveryLoop) {
  constexpr int kThreads = 6;
  const RowWorkersScope workers(kThreads);
  ASSERT_EQ(rowWorkerCount(workers.group), kThreads - 1);
  std::mutex mutex;
  std::set<std::thread::id> seen;
  for (int loop = 0; loop < 20; ++loop) {
    const Meeting meeting = meetInOneLoop(kThreads, mutex, seen);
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
    ASSERT_TRUE(meetInOneLoop(kThreads, mutex, seen).allMet) << "loop " << loop;
    std::atomic<int> covered{0};
    parallelRows(400, kThreads, [&](int begin, int end, int share) {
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

TEST(ParallelRows, NoThreadOutlivesTheLoop) {
  const int before = taskCount();
  for (int round = 0; round < 20; ++round) {
    parallelRows(1000, 8, [](int, int, int) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
    ASSERT_LE(settledTaskCount(before), before) << "round " << round;
  }
}

TEST(ParallelRows, AGroupStartsItsThreadsOnceAndNoneOutlivesIt) {
  const int before = taskCount();
  for (int round = 0; round < 20; ++round) {
    {
      const RowWorkersScope workers(8);
      ASSERT_EQ(taskCount(), before + 7) << "round " << round;
      for (int loop = 0; loop < 5; ++loop) {
        parallelRows(1000, 8, [](int, int, int) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
        parallelRows(3, 8, [](int, int, int) {});  // fewer shares than workers
      }
      ASSERT_EQ(taskCount(), before + 7) << "loops start no threads of their own, round " << round;
    }
    ASSERT_LE(settledTaskCount(before), before) << "round " << round;
  }
}
#endif

}  // namespace
