// Heap blocks for the pixels of one call (the WorkImage) and the engine's
// working buffers. On Linux a block too large for the C heap to keep (from
// glibc's largest mmap threshold on) is mapped on its own, on 2 MiB boundaries
// and with the kernel asked for huge pages: the first touch of a fresh 4 KiB-
// paged block costs one page fault per 4 KiB, which for a photograph is more
// than the copy into it, and a huge-paged one takes a 512th of them. Smaller
// blocks, and every block elsewhere, come from the ordinary heap, which hands
// a freed block of that size back warm to the next call. Every block is given
// back when the call ends. Any thread.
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
