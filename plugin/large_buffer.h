// Heap blocks for the pixels of one call (the WorkImage). On Linux a large
// block is mapped on its own, on 2 MiB boundaries and with the kernel asked for
// huge pages: the first touch of a fresh 4 KiB-paged block costs one page fault
// per 4 KiB, which for a photograph is more than the copy into it, and a
// huge-paged one takes a 512th of them. Elsewhere, and for small blocks, the
// ordinary heap. Every block is given back when the call ends. Any thread.
#pragma once

#include <cstddef>
#include <memory>

struct LargeBufferRelease {
  std::size_t bytes = 0;
  void operator()(unsigned char* block) const noexcept;
};

using LargeBuffer = std::unique_ptr<unsigned char[], LargeBufferRelease>;

// Null when the memory cannot be had; never throws. Contents are undefined.
LargeBuffer allocateLargeBuffer(std::size_t bytes) noexcept;

// The same blocks as a plain pair, for the engine's working buffers
// (setEngineBufferAllocator), mapped only where the C heap would map them too:
// the block from allocateLargeBlock(bytes) goes back through
// releaseLargeBlock(block, bytes).
void* allocateLargeBlock(std::size_t bytes) noexcept;
void releaseLargeBlock(void* block, std::size_t bytes) noexcept;
