// Switches and counters of the bitmap library that tests use to force
// failures and to prove that nothing is leaked. Compiled only into the kit's
// test variant (QUENTA_TEST_SEAMS: build/tests/bin, never installed), which a
// test process loads in place of the product's; the Windows kit, which no
// package ships, always has them.
#pragma once

#include "hostkit/bitmap_buffer.h"

namespace bitmap_test {
// While set, every constructor throws std::bad_alloc before it takes anything.
QUENTA_KIT_API void failConstruction(bool fail);
// What a failing constructor throws: a host library need not throw a
// std::exception, so tests can make it throw an int or an error type of its own,
// or on Windows raise what a throw of a Microsoft-built library raises.
enum class ConstructionFault { None, BadAlloc, Int, HostError, MicrosoftThrow };
struct HostError {
  int code;
};
QUENTA_KIT_API void failConstructionWith(ConstructionFault fault);
// Bitmaps constructed from now on refuse to Lock this row (-1: none).
QUENTA_KIT_API void failLockOfRow(long row);
// `bitmap` refuses to Lock this row from now on (-1: none).
QUENTA_KIT_API void failLockOf(const BitmapBuffer* bitmap, long row);
// Objects constructed and not yet destroyed.
QUENTA_KIT_API long liveBitmaps();
#if defined(_WIN32)
// Objects of the Microsoft-style throw destroyed through their thrower's information.
QUENTA_KIT_API long microsoftThrownObjectsDestroyed();
#endif
// Breaches of the row protocol since the process started.
QUENTA_KIT_API long rowProtocolViolations();
}  // namespace bitmap_test
