// The Lua function behind the global "Quenta" and its registration. Both run on
// the host's calling thread.
#pragma once

#include <lua.hpp>

// Quenta(bitmap) -> new bitmap, or nothing; every outcome also reaches CallBack.
int filterEntry(lua_State* L);

// Binds "Quenta" in the state's globals and announces the plug-in on standard output.
int registerFilter(lua_State* L);
