// Heap buffers of the engine and the allocation-failure seam. Driver's thread only.
#include "engine/engine_memory.h"

#include <cstdlib>

namespace {
AllocationFailureHook failureHook = nullptr;
}  // namespace

void setAllocationFailureHook(AllocationFailureHook hook) { failureHook = hook; }

void* allocateBuffer(EngineBuffer which, std::size_t bytes) {
  if (failureHook != nullptr && failureHook(which)) return nullptr;
  return std::malloc(bytes == 0 ? 1 : bytes);
}

void releaseBuffer(void* buffer) { std::free(buffer); }
