// The host's Lua environment as a Lua C module: the LBitmap class, image files,
// the cancel event, plug-in loading and log control.
// Loaded by `require "host"` in any Lua 5.1 interpreter, preloaded by our runners.
// Runs on the script's thread.
#pragma once

#include <lua.hpp>

#if defined(_WIN32)
#  define QUENTA_LUA_MODULE_API __declspec(dllexport)
#else
#  define QUENTA_LUA_MODULE_API __attribute__((visibility("default")))
#endif

// What `require "host"` calls; the only symbol the module library exports.
extern "C" QUENTA_LUA_MODULE_API int luaopen_host(lua_State* L);

// Loads a plug-in library and calls its register_in_engine with L. Returns 0,
// or pushes an error message and returns 1 (the state's stack grows by one).
int loadPlugin(lua_State* L, const char* path);

// A state as the host application makes one: the standard libraries, `host`
// preloaded and required, and the plug-in at `plugin` registered (null: none).
// Raises on failure, so it runs inside a protected call.
void openHostEnvironment(lua_State* L, const char* plugin);
