// Fresh zero-filled mappings for the largest pixel blocks (Linux only): the
// host's bitmap rows and the plug-in's working copy and grey plane, compiled
// into each of the two libraries. Any thread.
//
// A fresh block costs its first touch, page by page, and the kernel's choice
// of page matters more than the copy into it. Huge pages take a 512th of the
// faults and, when the kernel has them at hand, a 96 MB block is in place in
// 2-3 ms; but on a virtual machine that hands freed memory back to its host (a
// balloon's free-page reporting) a huge page given back must be backed anew,
// and one thread then needs 200-400 ms for the same block, where small pages
// take a steady 60 ms (and 15-20 ms more to unmap). Spread over 15 threads the
// huge pages take 25-40 ms at worst. So a block asks for huge pages and is
// faulted in before it is handed out: on every processor at once where the
// process may run on several, and on one thread, a huge page at a time, where
// it may not, going over to small pages at the first huge page that had to be
// backed anew. The slow case is never met in full, a host that calls again
// and again gets the huge pages its last call gave back, and the copies find
// every page of the block already in place.
#pragma once

#include <cstddef>

// Null when the memory cannot be had (or `bytes` is 0); the block starts on a
// huge-page boundary and its bytes are zero. Every page is in place when it returns.
// `processors`: those this process may run on (processors.h), which fault it in.
unsigned char* mapFreshPages(std::size_t bytes, int processors) noexcept;

// Gives back a block from mapFreshPages, with the size that was asked for.
void unmapFreshPages(unsigned char* block, std::size_t bytes) noexcept;

// What mapFreshPages does on one processor, for a mapped `length` (a multiple
// of the huge page): faults the block in a huge page at a time, and the rest
// with small pages once one has taken longer than `backedAnewSeconds`.
void faultInOnOneThread(unsigned char* block, std::size_t length, double backedAnewSeconds) noexcept;
