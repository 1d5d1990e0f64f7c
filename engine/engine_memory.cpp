// Heap buffers of the engine and the allocation-failure seam. Driver's thread only.
#include "engine/engine_memory.h"

#include <cstdlib>

#include "engine/adaptive_tone_map.h"

namespace {

AllocationFailureHook failureHook = nullptr;

void* heapAllocate(std::size_t bytes) { return std::malloc(bytes); }
void heapRelease(void* block, std::size_t) { std::free(block); }

BlockAllocate blockAllocate = heapAllocate;
BlockRelease blockRelease = heapRelease;

// Every block starts with what it takes to give it back; the size keeps the
// caller's data on a cache line of its own.
struct BlockHeader {
  std::size_t bytes;
  BlockRelease release;
};
constexpr std::size_t kHeaderBytes = 64;
static_assert(sizeof(BlockHeader) <= kHeaderBytes, "the header fits before the data");

}  // namespace

void setAllocationFailureHook(AllocationFailureHook hook) { failureHook = hook; }

void setEngineBufferAllocator(BlockAllocate allocate, BlockRelease release) {
  const bool both = allocate != nullptr && release != nullptr;
  blockAllocate = both ? allocate : heapAllocate;
  blockRelease = both ? release : heapRelease;
}

void* allocateBuffer(EngineBuffer which, std::size_t bytes) {
  if (failureHook != nullptr && failureHook(which)) return nullptr;
  std::size_t total = 0;
  if (!checkedSum(bytes, kHeaderBytes, &total)) return nullptr;
  auto* block = static_cast<unsigned char*>(blockAllocate(total));
  if (block == nullptr) return nullptr;
  *reinterpret_cast<BlockHeader*>(block) = BlockHeader{total, blockRelease};
  return block + kHeaderBytes;
}

void releaseBuffer(void* buffer) {
  if (buffer == nullptr) return;
  unsigned char* block = static_cast<unsigned char*>(buffer) - kHeaderBytes;
  const BlockHeader header = *reinterpret_cast<const BlockHeader*>(block);
  header.release(block, header.bytes);
}
