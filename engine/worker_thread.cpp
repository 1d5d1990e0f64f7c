// Starting and joining the engine's threads (see worker_thread.h).
#include "engine/worker_thread.h"

#include <exception>

#if !defined(_WIN32)
#  include <signal.h>
#endif

namespace {

#if !defined(_WIN32)
// Far more than the row loops need (their largest frame is a resampling plan of
// about 24 KiB), and room for the sanitizers' instrumented frames.
constexpr std::size_t kWorkerStackBytes = std::size_t{1} << 20;

void* runBody(void* worker) {
  auto* w = static_cast<WorkerThread*>(worker);
  w->body(w->argument);
  return nullptr;
}

// A new thread inherits its creator's signal mask. The host's handlers (for
// Ctrl-C, timers, child processes) expect to run on the host's threads, so an
// engine thread starts with every asynchronous signal blocked; the signals a
// thread raises by its own fault stay open, or a fault would hang instead of
// ending the process.
void asynchronousSignals(sigset_t* set) {
  static const int kFaults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT};
  sigfillset(set);
  for (int fault : kFaults) sigdelset(set, fault);
}

int createWithSignalsBlocked(WorkerThread* worker, const pthread_attr_t* attributes) {
  sigset_t blocked, previous;
  asynchronousSignals(&blocked);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  const int started = pthread_create(&worker->thread, attributes, runBody, worker);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return started;
}
#endif

}  // namespace

bool startWorkerThread(WorkerThread* worker, WorkerBody body, void* argument) noexcept {
  worker->body = body;
  worker->argument = argument;
#if defined(_WIN32)
  try {
    worker->thread = std::thread(body, argument);
  } catch (const std::exception&) {  // std::system_error, or std::bad_alloc for its state
    return false;
  }
#else
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setstacksize(&attributes, kWorkerStackBytes);  // keeps the default if refused
  const int started = createWithSignalsBlocked(worker, &attributes);
  pthread_attr_destroy(&attributes);
  if (started != 0) return false;
#endif
  worker->running = true;
  return true;
}

void joinWorkerThread(WorkerThread* worker) noexcept {
  if (!worker->running) return;
#if defined(_WIN32)
  worker->thread.join();
#else
  pthread_join(worker->thread, nullptr);
#endif
  worker->running = false;
}
