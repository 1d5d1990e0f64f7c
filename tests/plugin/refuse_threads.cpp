// Preloaded (LD_PRELOAD) in front of the C library, this pthread_create lets a
// test refuse new threads the way a system out of threads or address space
// does: with EAGAIN. Tests reach the controls through dlsym(RTLD_DEFAULT, ...).
// Any thread may create threads, so the counters are atomic.
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>

#include <atomic>

namespace {

using CreateFunction = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

std::atomic<int> allowed{-1};  // threads still granted; negative: no limit
std::atomic<int> refused{0};

bool grant() {
  int left = allowed.load();
  while (left > 0 && !allowed.compare_exchange_weak(left, left - 1)) {
  }
  return left != 0;
}

}  // namespace

extern "C" {

// From now on grant `count` more threads, then refuse every one; a negative
// count grants all again.
__attribute__((visibility("default"))) void refuseThreadsAfter(int count) { allowed = count; }

// How many creations were refused so far.
__attribute__((visibility("default"))) int refusedThreads() { return refused.load(); }

__attribute__((visibility("default"))) int pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                                                          void* (*start)(void*), void* argument) {
  static const auto real = reinterpret_cast<CreateFunction>(dlsym(RTLD_NEXT, "pthread_create"));
  if (!grant()) {
    ++refused;
    return EAGAIN;
  }
  return real(thread, attr, start, argument);
}

}  // extern "C"
