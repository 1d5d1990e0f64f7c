// The LBitmap class of the host's Lua environment: constructors, methods and
// the metatable that the registry keeps under "LBitmap". Script thread only.
#pragma once

#include <lua.hpp>

// Registers the metatable (methods, __gc) in the registry; leaves the stack as it was.
void registerBitmapClass(lua_State* L);
// Adds the constructor functions to the table on top of the stack.
void addBitmapConstructors(lua_State* L);
