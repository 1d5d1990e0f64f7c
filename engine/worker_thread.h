// The engine's threads. On POSIX systems they run on a small stack of their
// own: the C library keeps the stacks of joined threads for the next ones only
// up to a total (40 MiB in glibc), and with the default 8 MiB stack most of a
// run's workers would map, guard and unmap a fresh stack every run, each time
// taking the address-space lock that page faults of the parallel passes need.
// On Windows the run-time's threads are used as they come. Every thread starts
// with the host's asynchronous signals blocked. Only the worker group
// (parallel_rows.cpp) starts and joins threads, on the driver's thread; this
// is where the engine calls the system. It is the engine's own, apart from the
// helpers the other parts start (platform/helper_threads.h): the engine
// includes nothing outside engine/, and its group lives for a whole run, its
// workers taking one loop after another.
#pragma once

#if defined(_WIN32)
#  include <thread>
#else
#  include <pthread.h>
#endif

using WorkerBody = void (*)(void* argument);

struct WorkerThread {
  WorkerBody body = nullptr;
  void* argument = nullptr;
  bool running = false;
#if defined(_WIN32)
  std::thread thread;
#else
  pthread_t thread{};
#endif
};

// Starts body(argument) on a new thread; false, with nothing started, when the
// system refuses one.
bool startWorkerThread(WorkerThread* worker, WorkerBody body, void* argument) noexcept;

// Waits for a started thread to end; does nothing for one that never started.
void joinWorkerThread(WorkerThread* worker) noexcept;
