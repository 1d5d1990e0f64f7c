// How much of the calling thread's stack is left below the caller's frame. A
// script can nest filter calls (its CallBack starting the next call on each
// reply) until the stack runs out; the filter entry refuses a nested call that
// the room left cannot carry. Filter's calling thread.
#pragma once

#include <cstddef>

// What one call needs below the filter entry, with room to spare: the engine's
// deepest frames on the calling thread (about 25 KiB), the reply buffers and
// the interpreter's frames of a reply running the script's CallBack, and the
// sanitizers' larger frames.
constexpr std::size_t kStackForACall = std::size_t{128} << 10;

// Bytes between the caller's frame and the end of its thread's stack; SIZE_MAX
// when the system does not say, so that an unknown stack never refuses a call.
std::size_t stackRoomLeft() noexcept;
