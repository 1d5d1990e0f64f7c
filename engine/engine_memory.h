// Working buffers of the engine (from the source set by
// setEngineBufferAllocator), with checked sizes and the allocation seam that
// lets tests force each failure. Used on the driver's thread only, never inside
// a parallel region.
#pragma once

#include <cstddef>

#include "engine/checked_size.h"

enum class EngineBuffer {
  LumaPlane,
  ToneSurface,
  ThresholdGrid,
  TileScratch,
  LevelCounts,
};

// Test seam: while a hook is set, an allocation for which it returns true fails
// as if the heap were exhausted. Null (the default) lets every allocation through.
using AllocationFailureHook = bool (*)(EngineBuffer which);
void setAllocationFailureHook(AllocationFailureHook hook);

// Null when the heap (or the hook) refuses. A size of 0 still gives a distinct
// block, so callers never confuse "empty" with "failed".
void* allocateBuffer(EngineBuffer which, std::size_t bytes);
void releaseBuffer(void* buffer);
