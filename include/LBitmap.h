// The LBitmap userdata that carries a host BitmapBuffer through Lua, and
// pushBitmap, which wraps a new bitmap as one. The layout is shared with the host.
#pragma once

#include <cstdint>

#include <lua.hpp>

#include "OutputStuff.h"
#include "hostkit/bitmap_buffer.h"

constexpr const char* kLBitmapMetatable = "LBitmap";
// The header name and the line numbers 416 to 418 below are not this file's
// __FILE__ and __LINE__: they are the keys under which the host's log tools
// know these records, fixed in the host's own copy of this header. They stay
// as they are whatever lines the records move to here, as do their texts.
constexpr const char* kLBitmapFile = "LBitmap.h";

struct LBitmap {
  BitmapBuffer* bitmap;
  void* self;  // the address of this block, for the host's bookkeeping
};

// The three records of a new LBitmap, in their order.
inline void writePushRecords(const LBitmap* block, const BitmapBuffer* bitmap) {
  writeRecord(kDebugLevel, kLBitmapFile, 416,
              [&](std::ostream& out) { out << "pushBitmap : " << reinterpret_cast<std::intptr_t>(block->self); });
  writeRecord(kDebugLevel, kLBitmapFile, 417,
              [&](std::ostream& out) { out << "pushBitmap image : " << static_cast<const void*>(bitmap); });
  writeRecord(kDebugLevel, kLBitmapFile, 418,
              [&](std::ostream& out) { out << "pushBitmap image w,h: " << bitmap->width << " " << bitmap->height; });
}

// Pushes a new LBitmap for `bitmap` with the registry's LBitmap metatable; the
// stack grows by one. Null pushes nothing. Raises the interpreter's memory error
// when the userdata cannot be had. Once the metatable is set nothing here can
// raise any more, so a caller that has not seen it set still owns the bitmap.
inline LBitmap* pushBitmap(lua_State* L, BitmapBuffer* bitmap) {
  if (!bitmap) return nullptr;
  auto* block = static_cast<LBitmap*>(lua_newuserdata(L, sizeof(LBitmap)));
  block->bitmap = bitmap;
  block->self = block;
  writePushRecords(block, bitmap);
  lua_getfield(L, LUA_REGISTRYINDEX, kLBitmapMetatable);
  lua_setmetatable(L, -2);
  return block;
}

// pushBitmap in two halves, for a caller that must know before its work that
// the result will have a place. The first pushes an LBitmap that holds no
// bitmap and has no metatable yet (so nothing for __gc to release), and above
// it the registry's LBitmap metatable: two values. It can raise, as pushBitmap can.
inline void pushBitmapPlace(lua_State* L) {
  auto* block = static_cast<LBitmap*>(lua_newuserdata(L, sizeof(LBitmap)));
  block->bitmap = nullptr;
  block->self = block;
  lua_getfield(L, LUA_REGISTRYINDEX, kLBitmapMetatable);
}

// The second half: `bitmap` into the empty LBitmap just below the metatable on
// top, which it sets and pops. Allocates nothing, so it cannot raise: from
// here the bitmap belongs to the LBitmap.
inline void fillBitmapPlace(lua_State* L, BitmapBuffer* bitmap) {
  auto* block = static_cast<LBitmap*>(lua_touserdata(L, -2));
  block->bitmap = bitmap;
  writePushRecords(block, bitmap);
  lua_setmetatable(L, -2);
}
