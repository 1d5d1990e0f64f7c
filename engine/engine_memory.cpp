// Working buffers of a run (see engine_memory.h). Driver's thread only.
#include "engine/engine_memory.h"

#include <cstdlib>

namespace {

void* heapAllocate(EngineBuffer, std::size_t bytes) { return std::malloc(bytes); }
void heapRelease(void* block, std::size_t) { std::free(block); }

// Every block starts with what it takes to give it back; the size keeps the
// caller's data on a cache line of its own.
struct BlockHeader {
  std::size_t bytes;
  void (*release)(void* block, std::size_t bytes);
};
constexpr std::size_t kHeaderBytes = 64;
static_assert(sizeof(BlockHeader) <= kHeaderBytes, "the header fits before the data");

}  // namespace

EngineBufferSource heapBuffers() { return EngineBufferSource{heapAllocate, heapRelease}; }

void* allocateBuffer(const EngineBufferSource& source, EngineBuffer which, std::size_t bytes) {
  std::size_t total = 0;
  if (!checkedSum(bytes, kHeaderBytes, &total)) return nullptr;
  auto* block = static_cast<unsigned char*>(source.allocate(which, total));
  if (block == nullptr) return nullptr;
  *reinterpret_cast<BlockHeader*>(block) = BlockHeader{total, source.release};
  return block + kHeaderBytes;
}

void releaseBuffer(void* buffer) {
  if (buffer == nullptr) return;
  unsigned char* block = static_cast<unsigned char*>(buffer) - kHeaderBytes;
  const BlockHeader header = *reinterpret_cast<const BlockHeader*>(block);
  header.release(block, header.bytes);
}
