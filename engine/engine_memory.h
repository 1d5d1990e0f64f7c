// Working buffers of a run, from the source the run was given (see
// adaptive_tone_map.h), with checked sizes. Used on the driver's thread only,
// never inside a parallel loop.
#pragma once

#include <cstddef>

#include "engine/adaptive_tone_map.h"
#include "engine/checked_size.h"

// Null when the source refuses. A size of 0 still gives a distinct block, so
// callers never confuse "empty" with "failed".
void* allocateBuffer(const EngineBufferSource& source, EngineBuffer which, std::size_t bytes);
// Gives a block back to the source it came from.
void releaseBuffer(void* buffer);
