// Heap buffers of the engine and the allocation-failure seam. Driver's thread only.
#include "engine_memory.h"

#include <cstdint>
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

bool checkedProduct(std::size_t a, std::size_t b, std::size_t* product) {
  if (a != 0 && b > SIZE_MAX / a) return false;
  *product = a * b;
  return true;
}

bool checkedSum(std::size_t a, std::size_t b, std::size_t* sum) {
  if (b > SIZE_MAX - a) return false;
  *sum = a + b;
  return true;
}
