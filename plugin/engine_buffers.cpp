// The plug-in's source of the engine's buffers (see engine_buffers.h). Any thread.
#include "plugin/engine_buffers.h"

#include "plugin/large_buffer.h"

namespace {

void* allocate(EngineBuffer, std::size_t bytes) { return allocateLargeBlock(bytes); }

}  // namespace

EngineBufferSource pluginEngineBuffers() { return EngineBufferSource{allocate, releaseLargeBlock}; }
