// Fresh pixel blocks (see fresh_pages.h).
#include "platform/fresh_pages.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cstdint>

#ifndef MADV_POPULATE_WRITE
// Linux 5.14 on; an older kernel refuses it and the pages fault in as they are touched.
#  define MADV_POPULATE_WRITE 23
#endif

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kSmallPage = 4096;
// Measured on 1, 2, 4 and 15 processors: from four on, huge pages faulted in
// on all of them cost no more at their worst than small pages do.
constexpr int kProcessorsToSpreadOver = 4;
// A huge page at hand faults in within 0.1 ms, 512 small ones within about
// 1.2 ms; one the hypervisor must back anew takes 4-8 ms.
constexpr double kBackedAnewSeconds = 0.003;
constexpr int kMostTouchThreads = 64;
// A touch loop's frame is tiny; the sanitizers' instrumented frames want more.
constexpr std::size_t kTouchStackBytes = std::size_t{256} << 10;

std::size_t mappedLength(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

struct TouchShare {
  unsigned char* from;
  unsigned char* to;
};

// One write a small page: where the kernel had no huge page at hand, every
// small page of the share is faulted in all the same.
void* touchShare(void* share) {
  const auto* s = static_cast<const TouchShare*>(share);
  for (unsigned char* page = s->from; page < s->to; page += kSmallPage)
    *reinterpret_cast<volatile unsigned char*>(page) = 0;
  return nullptr;
}

// The host's handlers (Ctrl-C, timers, child processes) expect to run on the
// host's threads: the touching threads start with every asynchronous signal
// blocked, those of their own faults left open.
void blockAsynchronousSignals(sigset_t* previous) {
  static const int kFaults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT};
  sigset_t blocked;
  sigfillset(&blocked);
  for (int fault : kFaults) sigdelset(&blocked, fault);
  pthread_sigmask(SIG_BLOCK, &blocked, previous);
}

// Faults the block in on `threads` threads, a run of whole huge pages each;
// the calling thread takes the first run and any run whose thread the system refused.
// Started with pthreads, not helper_threads.h: these threads run inside the
// host's bitmap library and the plug-in, so they start with the host's
// asynchronous signals blocked and on a small stack of their own, as the
// engine's do, and a refused one leaves its run to the calling thread.
void touchOnThreads(unsigned char* block, std::size_t length, int threads) {
  const std::size_t units = length / kHugePage;
  const int count = static_cast<int>(
      std::min<std::size_t>({static_cast<std::size_t>(threads), units, static_cast<std::size_t>(kMostTouchThreads)}));
  TouchShare shares[kMostTouchThreads];
  pthread_t ids[kMostTouchThreads];
  bool started[kMostTouchThreads] = {};
  for (int k = 0; k < count; ++k) {
    shares[k] = TouchShare{block + units * k / count * kHugePage, block + units * (k + 1) / count * kHugePage};
  }
  pthread_attr_t attributes;
  const bool sized = pthread_attr_init(&attributes) == 0;
  if (sized) pthread_attr_setstacksize(&attributes, kTouchStackBytes);
  sigset_t previous;
  blockAsynchronousSignals(&previous);
  for (int k = 1; k < count; ++k) {
    started[k] = pthread_create(&ids[k], sized ? &attributes : nullptr, touchShare, &shares[k]) == 0;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (sized) pthread_attr_destroy(&attributes);
  for (int k = 0; k < count; ++k) {
    if (!started[k]) touchShare(&shares[k]);
  }
  for (int k = 1; k < count; ++k) {
    if (started[k]) pthread_join(ids[k], nullptr);
  }
}

double secondsNow() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A mapping of `length` bytes (a multiple of the huge page) that starts on a
// huge-page boundary: one huge page more is mapped and the ends given back.
unsigned char* mapAligned(std::size_t length) {
  void* raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > start) munmap(raw, aligned - start);
  const std::uintptr_t end = start + length + kHugePage;
  if (end > aligned + length) munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
  return reinterpret_cast<unsigned char*>(aligned);
}

}  // namespace

// From the first huge page that had to be backed anew on, the rest takes small
// pages, faulted in by one call of the kernel's (refused by an old kernel, or
// with no memory just now, they fault in as they are first written).
void faultInOnOneThread(unsigned char* block, std::size_t length, double backedAnewSeconds) noexcept {
  for (std::size_t at = 0; at < length; at += kHugePage) {
    const double start = secondsNow();
    TouchShare unit{block + at, block + std::min(length, at + kHugePage)};
    touchShare(&unit);
    const std::size_t next = at + kHugePage;
    if (secondsNow() - start > backedAnewSeconds && next < length) {
      madvise(block + next, length - next, MADV_NOHUGEPAGE);
      madvise(block + next, length - next, MADV_POPULATE_WRITE);
      return;
    }
  }
}

unsigned char* mapFreshPages(std::size_t bytes, int processors) noexcept {
  // Rounding up and the extra page for the alignment must not wrap.
  if (bytes == 0 || bytes > SIZE_MAX - 2 * kHugePage) return nullptr;
  const std::size_t length = mappedLength(bytes);
  unsigned char* block = mapAligned(length);
  if (!block) return nullptr;
  madvise(block, length, MADV_HUGEPAGE);  // a request: without huge pages the block still works
  if (processors >= kProcessorsToSpreadOver) {
    touchOnThreads(block, length, processors);
  } else {
    faultInOnOneThread(block, length, kBackedAnewSeconds);
  }
  return block;
}

void unmapFreshPages(unsigned char* block, std::size_t bytes) noexcept {
  if (block) munmap(block, mappedLength(bytes));
}
