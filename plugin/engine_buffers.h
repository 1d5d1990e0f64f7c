// Where the engine's working buffers come from in the plug-in: its large
// blocks (large_buffer.h), so that the grey plane, as large as the picture, is
// paged like the WorkImage. Defined in engine_buffers.cpp for the product; the
// test build links its own definition instead, which can refuse a buffer.
#pragma once

#include "engine/adaptive_tone_map.h"

EngineBufferSource pluginEngineBuffers();
