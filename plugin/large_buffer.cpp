// Large pixel blocks (see large_buffer.h). Any thread.
#include "plugin/large_buffer.h"

#include <cstdint>
#include <new>

#include "engine/checked_size.h"

#if defined(__linux__)
#  include <sys/mman.h>
#endif

namespace {

#if defined(__linux__)
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// glibc's largest mmap threshold (4 MiB per byte of a long). Below it the heap
// keeps a freed block for the next call, already faulted in, which beats any
// fresh mapping; from it on, the heap too maps and faults in every block, with
// small pages, where a huge-paged mapping of ours is cheaper.
constexpr std::size_t kMappedFrom = (std::size_t{4} << 20) * sizeof(long);

std::size_t roundUp(std::size_t bytes, std::size_t unit) { return (bytes + unit - 1) / unit * unit; }

// A mapping of `length` bytes (a multiple of the huge page) that starts on a
// huge-page boundary: map one huge page more and give back the ends.
unsigned char* mapAligned(std::size_t length) {
  void* raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = roundUp(start, kHugePage);
  if (aligned > start) munmap(raw, aligned - start);
  const std::uintptr_t end = start + length + kHugePage;
  if (end > aligned + length) munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
  auto* block = reinterpret_cast<unsigned char*>(aligned);
  madvise(block, length, MADV_HUGEPAGE);  // a request: without huge pages the block still works
  return block;
}
#endif

}  // namespace

void LargeBufferRelease::operator()(unsigned char* block) const noexcept {
  if (!block) return;
#if defined(__linux__)
  if (bytes >= kMappedFrom) {
    munmap(block, roundUp(bytes, kHugePage));
    return;
  }
#endif
  delete[] block;
}

LargeBuffer allocateLargeBuffer(std::size_t bytes) noexcept {
#if defined(__linux__)
  if (bytes >= kMappedFrom) {
    // Rounding up and the extra page for the alignment must not wrap.
    std::size_t mapped = 0;
    if (!checkedSum(bytes, kHugePage * 2, &mapped)) return LargeBuffer(nullptr, LargeBufferRelease{bytes});
    return LargeBuffer(mapAligned(roundUp(bytes, kHugePage)), LargeBufferRelease{bytes});
  }
#endif
  return LargeBuffer(new (std::nothrow) unsigned char[bytes == 0 ? 1 : bytes], LargeBufferRelease{bytes});
}

void* allocateLargeBlock(std::size_t bytes) noexcept { return allocateLargeBuffer(bytes).release(); }

void releaseLargeBlock(void* block, std::size_t bytes) noexcept {
  LargeBufferRelease{bytes}(static_cast<unsigned char*>(block));
}
