// Entry point of the adaptive tone-mapping engine: pure computation on a
// WorkImage (width x height pixels of 4 bytes, rows packed, colour bytes 0..2,
// byte 3 never touched). Runs on the caller's thread; a run starts a group of
// threads for its parallel steps and joins it before it returns, so no thread
// of the engine outlives a run. Runs must not overlap: the thread count they
// leave behind is process-wide.
#pragma once

#include <cstddef>

// What a run's working buffers are for, so that a source can place each one
// (and a test refuse one).
enum class EngineBuffer {
  LumaPlane,      // width x height bytes; needed
  ToneSurface,    // 64 KiB; needed
  ThresholdGrid,  // one byte per tile; needed
  TileScratch,    // the tile survey's counts; without it the tiles are counted one by one
  LevelCounts,    // each thread's level counts; without them the levels are counted after the grey plane
};

// Where a run's working buffers come from, passed to each run: whoever embeds
// the engine may hand it a better source for large blocks (the plug-in gives
// its huge-page mappings). `allocate` returns null when it cannot; `release`
// gets back each block with the size that was asked for. Nothing is kept
// between runs: every buffer of a run is released before it returns.
struct EngineBufferSource {
  void* (*allocate)(EngineBuffer which, std::size_t bytes);
  void (*release)(void* block, std::size_t bytes);
};

// The C heap.
EngineBufferSource heapBuffers();

// Maps every colour byte of the image in place through an S-shaped tone curve
// chosen by the pixel's local threshold. Returns 0 when done (also for an image
// with no pixels), 1 when a needed working buffer cannot be allocated or the
// size is out of range (negative, or 2^31 pixels or more); the image is written
// only in the last step, so a result of 1 leaves it byte for byte unchanged.
// `processors` is how many the caller's process may run on (the engine asks
// nothing of the system for it): the run's threads, one for a short image.
int adaptiveToneMap(unsigned char* work, int width, int height, int processors,
                    EngineBufferSource buffers = heapBuffers());

// The same run on `threads` threads (one for images shorter than 80 rows),
// leaving the process-wide thread count alone: for embedders whose own threads
// may each run the engine at the same time (a Python program's), which the
// host never does. The bytes are the same for every thread count.
int adaptiveToneMapOnThreads(unsigned char* work, int width, int height, int threads, EngineBufferSource buffers);
