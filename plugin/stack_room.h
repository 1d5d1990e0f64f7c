// How much of the stack the calling code runs on is left below the caller's
// frame. Every filter call asks first, the first as much as one nested in a
// reply (a CallBack that starts the next call), and one that the room left
// cannot carry fails with one reply instead of overflowing the host's stack.
// Filter's calling thread.
#pragma once

#include <cstddef>

// What one call needs below the filter entry, with room to spare: the engine's
// deepest frames on the calling thread (about 25 KiB), the reply buffers and
// the interpreter's frames of a reply running the script's CallBack, and the
// sanitizers' larger frames.
constexpr std::size_t kStackForACall = std::size_t{128} << 10;

// Bytes between the caller's frame and the low end of the stack it runs on;
// SIZE_MAX when that stack is unknown, so that an unknown stack never refuses
// a call. On Windows the limits are the thread's or fiber's as the system
// reports them; on Linux the thread's, and a frame outside them runs on a
// stack of the host's own making (swapcontext onto its memory), unknown here.
std::size_t stackRoomLeft() noexcept;
