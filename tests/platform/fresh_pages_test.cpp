// Fresh pixel blocks: aligned, zero, every page in place when they come back,
// whether the process may run on one processor (small pages faulted in by the
// kernel) or on several (huge pages faulted in on threads); an impossible size
// refused instead of wrapping.
#include "platform/fresh_pages.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mman.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Pages of [block, block + bytes) that are not resident.
std::size_t missingPages(unsigned char* block, std::size_t bytes) {
  const std::size_t pages = (bytes + 4095) / 4096;
  std::vector<unsigned char> resident(pages);
  if (mincore(block, bytes, resident.data()) != 0) return pages;
  std::size_t missing = 0;
  for (unsigned char page : resident) missing += (page & 1) ? 0 : 1;
  return missing;
}

// Runs the checks with the process's processors narrowed to the first `count`
// of its own, and puts its affinity back.
class OnProcessors {
 public:
  explicit OnProcessors(int count) {
    sched_getaffinity(0, sizeof saved_, &saved_);
    cpu_set_t narrowed;
    CPU_ZERO(&narrowed);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &narrowed);
        ++taken;
      }
    }
    available_ = taken == count && sched_setaffinity(0, sizeof narrowed, &narrowed) == 0;
  }
  ~OnProcessors() { sched_setaffinity(0, sizeof saved_, &saved_); }
  bool available() const { return available_; }

 private:
  cpu_set_t saved_;
  bool available_ = false;
};

bool kernelPopulates() {
  void* probe = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  const bool works = probe != MAP_FAILED && madvise(probe, 4096, 23 /* MADV_POPULATE_WRITE */) == 0;
  if (probe != MAP_FAILED) munmap(probe, 4096);
  return works;
}

TEST(FreshPages, EveryPageIsInPlaceAndZeroOnOneProcessorAndOnSeveral) {
  for (int processors : {1, 4}) {
    OnProcessors narrowed(processors);
    if (!narrowed.available()) continue;                  // a machine with fewer processors
    if (processors == 1 && !kernelPopulates()) continue;  // a kernel before 5.14 faults them in as touched
    for (std::size_t bytes : {std::size_t{4} << 20, (std::size_t{37} << 20) + 5}) {
      unsigned char* block = mapFreshPages(bytes, processors);
      ASSERT_NE(block, nullptr) << bytes;
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % kHugePage, 0u) << "on a huge-page boundary";
      EXPECT_EQ(missingPages(block, bytes), 0u) << processors << " processors, " << bytes << " bytes";
      std::size_t nonZero = 0;
      for (std::size_t at = 0; at < bytes; at += 997) nonZero += block[at] != 0;
      EXPECT_EQ(nonZero, 0u);
      block[bytes - 1] = 7;  // usable to its last byte
      unmapFreshPages(block, bytes);
    }
  }
}

TEST(FreshPages, OneThreadFaultsEveryPageInWhetherOrNotItGoesOverToSmallPages) {
  if (!kernelPopulates()) GTEST_SKIP() << "a kernel before 5.14 faults small pages in as touched";
  const std::size_t length = std::size_t{12} << 20;
  for (double backedAnewSeconds : {0.0, 1e9}) {  // over at the first huge page; never
    void* raw = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(raw, MAP_FAILED);
    auto* block = static_cast<unsigned char*>(raw);
    faultInOnOneThread(block, length, backedAnewSeconds);
    EXPECT_EQ(missingPages(block, length), 0u) << backedAnewSeconds;
    munmap(raw, length);
  }
}

TEST(FreshPages, AnImpossibleSizeIsRefused) {
  EXPECT_EQ(mapFreshPages(std::numeric_limits<std::size_t>::max() - 100, 1), nullptr);
  EXPECT_EQ(mapFreshPages(0, 1), nullptr);
}

}  // namespace
