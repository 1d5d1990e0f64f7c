// Large pixel blocks (see large_buffer.h). Any thread.
#include "plugin/large_buffer.h"

#include <new>

#if defined(__linux__)
#  include "platform/fresh_pages.h"
#  include "platform/processors.h"
#endif

namespace {

#if defined(__linux__)
// glibc's largest mmap threshold (4 MiB per byte of a long). Below it the heap
// keeps a freed block for the next call, already faulted in, which beats any
// fresh mapping; from it on, the heap too maps and faults in every block, one
// page at a time on the thread that first writes it, where a block of ours
// comes with every page in place (fresh_pages.h).
constexpr std::size_t kMappedFrom = (std::size_t{4} << 20) * sizeof(long);
#endif

}  // namespace

void LargeBufferRelease::operator()(unsigned char* block) const noexcept {
  if (!block) return;
#if defined(__linux__)
  if (bytes >= kMappedFrom) {
    unmapFreshPages(block, bytes);
    return;
  }
#endif
  delete[] block;
}

LargeBuffer allocateLargeBuffer(std::size_t bytes) noexcept {
#if defined(__linux__)
  if (bytes >= kMappedFrom)
    return LargeBuffer(mapFreshPages(bytes, processorsOfThisProcess()), LargeBufferRelease{bytes});
#endif
  return LargeBuffer(new (std::nothrow) unsigned char[bytes == 0 ? 1 : bytes], LargeBufferRelease{bytes});
}

void* allocateLargeBlock(std::size_t bytes) noexcept { return allocateLargeBuffer(bytes).release(); }

void releaseLargeBlock(void* block, std::size_t bytes) noexcept {
  LargeBufferRelease{bytes}(static_cast<unsigned char*>(block));
}
