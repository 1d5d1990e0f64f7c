// Heap blocks for the pixels of one call (the WorkImage) and the engine's
// working buffers. On Linux a block too large for the C heap to keep (from
// glibc's largest mmap threshold on) is a fresh mapping of its own, on 2 MiB
// boundaries, that comes with every page in place (platform/fresh_pages.h):
// the copy into the WorkImage is one thread's, row by row, and would otherwise
// meet every page fault of a block larger than the photograph. Smaller blocks,
// and every block elsewhere, come from the ordinary heap, which hands a freed
// block of that size back warm to the next call. Every block is given back
// when the call ends. Any thread.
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
// (engine_buffers.cpp): the block from allocateLargeBlock(bytes) goes
// back through releaseLargeBlock(block, bytes).
void* allocateLargeBlock(std::size_t bytes) noexcept;
void releaseLargeBlock(void* block, std::size_t bytes) noexcept;
