// host_test.onStack(kind, bytes, f, ...): runs f(...) on another stack of `bytes`
// while the script's thread waits, as hosts do that run scripts on threads or
// stacks of their own: "thread" a new thread of that stack size; "own" memory
// the host allocates itself (swapcontext onto it on Linux, a fiber on
// Windows). Returns f's results; raises f's error.
// host_test.withRoomLeft(bytes, f, ...): runs f(...) further down the calling
// thread's stack, where about `bytes` of it are left, as a host does that calls
// a script deep in its own frames. Raises on a stack it cannot measure.
// Runs on the script's thread.
#pragma once

#include <lua.hpp>

int hostOnStack(lua_State* L);
int hostWithRoomLeft(lua_State* L);
