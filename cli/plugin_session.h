// The Lua side of the quenta command: one Lua 5.1 state made like the host's
// (standard libraries, `host` preloaded, the plug-in registered), and per file
// one embedded script that defines CallBack, calls Quenta on the file's bitmap
// and hands progress back to C++. Every Lua call runs protected; the C++ work
// happens outside, so no destructor is skipped by a Lua error. Main thread only.
#pragma once

#include <cstddef>

struct lua_State;
class BitmapBuffer;

// Told each progress reply's percentage; must not throw.
using ProgressFunction = void (*)(void* context, int percent) noexcept;

struct FilterOutcome {
  BitmapBuffer* result = nullptr;  // the caller's to destroy (destroyHostBitmap)
  char reply[160] = "";            // the last status reply, e.g. "Quenta:OK"; empty if none came
  char error[512] = "";            // a Lua error, when the call failed outright
};

// A ready state, or null with `error` filled. The plug-in's line on standard
// output while it registers is swallowed: the command's output stays its own.
lua_State* openPluginSession(const char* pluginPath, char* error, std::size_t errorSize);
void closePluginSession(lua_State* L);
// Runs the filter on `source`, which passes to the session on every path and
// is freed as soon as the plug-in has copied it (at its first reply).
// True when the script ran (look at outcome.reply), false with outcome.error.
bool runFilter(lua_State* L, BitmapBuffer* source, ProgressFunction progress, void* context, FilterOutcome& outcome);
