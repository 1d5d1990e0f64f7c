// The filter entry: argument checks, the copies in and out, the engine between
// two progress points, and exactly one status reply on every path but the
// interpreter's own argument errors. Runs on the calling thread of the script.
//
// Lua raises errors with longjmp, so no C++ object with a destructor is alive
// across a Lua call that can raise: the argument checks come first, the C++
// work runs in filterBitmap, which makes only calls that cannot raise (replies
// are protected calls), and the result is pushed inside lua_cpcall.
#include "plugin/filter_entry.h"

#include <exception>
#include <iostream>

#include "LBitmap.h"
#include "OutputStuff.h"
#include "engine/adaptive_tone_map.h"
#include "plugin/bitmap_exchange.h"
#include "plugin/progress.h"

namespace {

// Registry slot through which the protected push hands the new LBitmap back.
char resultSlot;

int pushResultProtected(lua_State* L) {
  auto* bitmap = static_cast<BitmapBuffer*>(lua_touserdata(L, 1));
  // The slot exists before the userdata does, so filling it cannot need memory.
  lua_pushlightuserdata(L, &resultSlot);
  lua_pushboolean(L, 1);
  lua_rawset(L, LUA_REGISTRYINDEX);
  lua_pushlightuserdata(L, &resultSlot);
  pushBitmap(L, bitmap);
  lua_rawset(L, LUA_REGISTRYINDEX);
  return 0;
}

// Pushes the result as an LBitmap. On a memory error the userdata never got
// its metatable (and so never its __gc): the bitmap is still ours to destroy.
bool pushResult(lua_State* L, BitmapBuffer* result) {
  if (lua_cpcall(L, pushResultProtected, result) != 0) {
    lua_pop(L, 1);
    destroyResultBitmap(result);
    return false;
  }
  lua_pushlightuserdata(L, &resultSlot);
  lua_rawget(L, LUA_REGISTRYINDEX);
  lua_pushlightuserdata(L, &resultSlot);
  lua_pushnil(L);
  lua_rawset(L, LUA_REGISTRYINDEX);
  return true;
}

bool acceptedSource(const BitmapBuffer* source) {
  return source && source->format == IMAGE_RGB24 && source->width <= 0x7FFFFFFFu && source->height <= 0x7FFFFFFFu;
}

int filterBitmap(lua_State* L, const BitmapBuffer* source) {
  if (!acceptedSource(source)) {
    reportUnsupportedFormat(L);
    return 0;
  }
  // Everything needed from the source is taken now: a reply may run a garbage
  // collection that frees it once the script holds no other reference.
  const std::uint32_t width = source->width;
  const std::uint32_t height = source->height;
  const std::int32_t dpi = source->dpi;
  WorkImage work = readSourceBitmap(*source);
  source = nullptr;
  if (!work) {
    reportFail(L);
    return 0;
  }
  ProgressState state = {L, kPluginName, 0, 0, 0, 100, true};
  if (!progressStep(&state, 10)) {
    work.reset();
    reportFalse(L);
    return 0;
  }
  adaptiveToneMap(work.get(), static_cast<int>(width), static_cast<int>(height));
  if (!progressStep(&state, 90)) {
    work.reset();
    reportFalse(L);
    return 0;
  }
  BitmapBuffer* result = createResultBitmap(work.get(), width, height, dpi);
  work.reset();
  if (!result || !pushResult(L, result)) {
    reportFail(L);
    return 0;
  }
  reportOK(L);
  return 1;
}

}  // namespace

int filterEntry(lua_State* L) {
  luaL_checktype(L, -1, LUA_TUSERDATA);
  auto* argument = static_cast<LBitmap*>(luaL_checkudata(L, -1, kLBitmapMetatable));
  if (!argument) {
    reportError("##err_argumrnt_not_LBitmap##");
    reportFail(L);
    return 0;
  }
  lua_settop(L, -2);
  const BitmapBuffer* source = argument->bitmap;
  try {
    return filterBitmap(L, source);
  } catch (const std::exception&) {
    // Nothing in filterBitmap is meant to throw; should it, the call still ends in one reply.
    reportFail(L);
    return 0;
  }
}

int registerFilter(lua_State* L) {
  lua_pushcclosure(L, filterEntry, 0);
  lua_setfield(L, LUA_GLOBALSINDEX, kPluginName);
  std::cout << "registered - " << kPluginName << " plug-in" << std::endl;
  return 0;
}
