// Entry point of the adaptive tone-mapping engine: pure computation on a
// WorkImage (width x height pixels of 4 bytes, rows packed, colour bytes 0..2,
// byte 3 never touched). Runs on the caller's thread; a run starts a group of
// threads for its parallel steps and joins it before it returns, so no thread
// of the engine outlives a run. Runs must not overlap.
#pragma once

#include <cstddef>

// Maps every colour byte of the image in place through an S-shaped tone curve
// chosen by the pixel's local threshold. Returns 0 when done (also for an image
// with no pixels), 1 when a working buffer cannot be allocated or the size is
// out of range (negative, or 2^31 pixels or more); the image is written only in
// the last step, so a result of 1 leaves it byte for byte unchanged.
int adaptiveToneMap(unsigned char* work, int width, int height);

// Where the engine's working buffers come from. The engine makes no platform
// calls, so whoever embeds it may hand it a better source for large blocks
// (the plug-in gives its huge-page mappings). `allocate` returns null when it
// cannot; `release` gets back each block with the size that was asked for.
// Both null (the default) mean the C heap. A block goes back to the pair it
// came from, even when the pair has been changed since. Nothing is kept
// between runs: every buffer of a run is released before it returns.
using BlockAllocate = void* (*)(std::size_t bytes);
using BlockRelease = void (*)(void* block, std::size_t bytes);
void setEngineBufferAllocator(BlockAllocate allocate, BlockRelease release);
