// Starting and joining the engine's threads (see worker_thread.h).
#include "engine/worker_thread.h"

#include <exception>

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
  const int started = pthread_create(&worker->thread, &attributes, runBody, worker);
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
