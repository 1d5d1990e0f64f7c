// The quenta command's Lua state and its per-file script (see plugin_session.h).
#include "cli/plugin_session.h"

#include <fcntl.h>
#include <unistd.h>
#include <cstdio>

#include <lua.hpp>

#include "LBitmap.h"
#include "host/lua/bitmap_storage.h"
#include "host/lua/host_module.h"

namespace {

// What the host application's scripts do for one bitmap. `take` and `progress`
// are ours. The source goes straight into the call and the script keeps no
// reference to it: once the plug-in has copied it, the collection at its first
// reply frees it, so the source and the result are never both in memory.
const char kFileScript[] = R"lua(
local take, progress = ...
local outcome
function CallBack(reply)
  local percent = reply:match("^Quenta:%%(%d+)$")
  if percent then progress(tonumber(percent)) else outcome = reply end
end
local result = Quenta(take())
return result, outcome
)lua";

struct OpenCall {
  const char* plugin;
};

struct FilterCall {
  BitmapBuffer* source;
  bool handedOver;
  ProgressFunction progress;
  void* context;
  FilterOutcome* outcome;
};

void copyText(char* to, std::size_t size, const char* text) { std::snprintf(to, size, "%s", text ? text : ""); }

int protectedOpen(lua_State* L) {
  const auto* call = static_cast<const OpenCall*>(lua_touserdata(L, 1));
  lua_settop(L, 0);
  openHostEnvironment(L, call->plugin);
  lua_getglobal(L, "Quenta");
  if (!lua_isfunction(L, -1)) luaL_error(L, "'%s' registered no Quenta function", call->plugin);
  return 0;
}

// Standard output goes to /dev/null while the plug-in registers; returns the saved descriptor.
int silenceStandardOutput() {
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved >= 0 && null >= 0) dup2(null, STDOUT_FILENO);
  if (null >= 0) close(null);
  return saved;
}

void restoreStandardOutput(int saved) {
  std::fflush(stdout);
  if (saved < 0) return;
  dup2(saved, STDOUT_FILENO);
  close(saved);
}

// progress(percent): the script's progress replies, as numbers. The plug-in
// has copied the source before its first reply: a full collection frees it
// there (the state is small, so it costs microseconds).
int progressFromScript(lua_State* L) {
  auto* call = static_cast<FilterCall*>(lua_touserdata(L, lua_upvalueindex(1)));
  const int percent = static_cast<int>(luaL_checknumber(L, 1));
  lua_gc(L, LUA_GCCOLLECT, 0);
  call->progress(call->context, percent);
  return 0;
}

// take(): the source as an LBitmap, once; from then on it is Lua's.
int takeSource(lua_State* L) {
  auto* call = static_cast<FilterCall*>(lua_touserdata(L, lua_upvalueindex(1)));
  if (call->handedOver) return 0;
  pushBitmap(L, call->source);
  call->handedOver = true;
  return 1;
}

// Takes a bitmap out of its LBitmap, so Lua's collector cannot free it under us.
BitmapBuffer* takeBitmap(lua_State* L, int index) {
  auto* block = static_cast<LBitmap*>(lua_touserdata(L, index));
  if (!block || !lua_getmetatable(L, index)) return nullptr;
  luaL_getmetatable(L, kLBitmapMetatable);
  const bool isBitmap = lua_rawequal(L, -1, -2);
  lua_pop(L, 2);
  if (!isBitmap) return nullptr;
  BitmapBuffer* bitmap = block->bitmap;
  block->bitmap = nullptr;
  return bitmap;
}

int protectedFilter(lua_State* L) {
  auto* call = static_cast<FilterCall*>(lua_touserdata(L, 1));
  if (luaL_loadbuffer(L, kFileScript, sizeof kFileScript - 1, "=quenta") != 0) lua_error(L);
  lua_pushlightuserdata(L, call);
  lua_pushcclosure(L, takeSource, 1);
  lua_pushlightuserdata(L, call);
  lua_pushcclosure(L, progressFromScript, 1);
  lua_call(L, 2, 2);
  if (lua_type(L, -1) == LUA_TSTRING) copyText(call->outcome->reply, sizeof call->outcome->reply, lua_tostring(L, -1));
  call->outcome->result = takeBitmap(L, -2);
  return 0;
}

}  // namespace

lua_State* openPluginSession(const char* pluginPath, char* error, std::size_t errorSize) {
  lua_State* L = luaL_newstate();
  if (!L) {
    copyText(error, errorSize, "not enough memory for a Lua state");
    return nullptr;
  }
  OpenCall call{pluginPath};
  const int saved = silenceStandardOutput();
  const int failed = lua_cpcall(L, protectedOpen, &call);
  restoreStandardOutput(saved);
  if (failed) {
    copyText(error, errorSize, lua_tostring(L, -1));
    lua_close(L);
    return nullptr;
  }
  lua_settop(L, 0);
  return L;
}

void closePluginSession(lua_State* L) {
  if (L) lua_close(L);
}

bool runFilter(lua_State* L, BitmapBuffer* source, ProgressFunction progress, void* context, FilterOutcome& outcome) {
  FilterCall call{source, false, progress, context, &outcome};
  const int failed = lua_cpcall(L, protectedFilter, &call);
  if (!call.handedOver) destroyHostBitmap(source);
  if (failed) copyText(outcome.error, sizeof outcome.error, lua_tostring(L, -1));
  lua_settop(L, 0);
  // The source and any result left in Lua go now, not at some later file's collection.
  lua_gc(L, LUA_GCCOLLECT, 0);
  return !failed;
}
