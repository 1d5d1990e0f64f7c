#include "tests/plugin/lua_session.h"

#include <stdexcept>

#include "host/lua/host_module.h"
#include "plugin/filter_entry.h"

extern "C" int luaopen_host_test(lua_State* L);  // tests/lua/host_test_module.cpp

namespace {

char sessionKey;

int recordReply(lua_State* L) {
  const char* text = lua_tostring(L, 1);
  lua_pushlightuserdata(L, &sessionKey);
  lua_rawget(L, LUA_REGISTRYINDEX);
  auto* session = static_cast<LuaSession*>(lua_touserdata(L, -1));
  session->replies.push_back(text ? text : "(not a string)");
  if (session->onReply) session->onReply(*session, session->replies.back());
  return 0;
}

int pushLightUserdata(lua_State* L) {
  lua_pushlightuserdata(L, &sessionKey);
  return 1;
}

int openWithoutPlugin(lua_State* L) {
  openHostEnvironment(L, nullptr);
  lua_getglobal(L, "package");
  lua_getfield(L, -1, "loaded");
  lua_getfield(L, -1, "host");
  lua_setglobal(L, "host");
  // The tests' switches too (bmp:failLock among them), as the scripts' runner has them.
  lua_pushcfunction(L, luaopen_host_test);
  lua_call(L, 0, 0);
  return 0;
}

}  // namespace

LuaSession::LuaSession(lua_Alloc allocator, void* allocatorData)
    : L(allocator ? lua_newstate(allocator, allocatorData) : luaL_newstate()) {
  if (!L) throw std::runtime_error("no Lua state");
  // Runs protected, because a Lua error outside a protected call would end the process.
  if (lua_cpcall(L, openWithoutPlugin, nullptr) != 0) throw std::runtime_error(lua_tostring(L, -1));
  registerFilter(L);
  lua_pushlightuserdata(L, &sessionKey);
  lua_pushlightuserdata(L, this);
  lua_rawset(L, LUA_REGISTRYINDEX);
  lua_register(L, "CallBack", recordReply);
  lua_register(L, "lightUserdata", pushLightUserdata);
}

LuaSession::~LuaSession() { lua_close(L); }

std::string LuaSession::run(const std::string& chunk) {
  const int top = lua_gettop(L);
  std::string error;
  if (luaL_loadstring(L, chunk.c_str()) != 0 || lua_pcall(L, 0, LUA_MULTRET, 0) != 0) {
    const char* message = lua_tostring(L, -1);
    // Copied before lua_settop pops the value, since Lua may then free the text.
    error = message ? message : "(error object is not a string)";
  }
  lua_settop(L, top);
  return error;
}

double LuaSession::number(const std::string& chunk) {
  const int top = lua_gettop(L);
  if (luaL_loadstring(L, chunk.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0) {
    const std::string message = lua_tostring(L, -1);
    lua_settop(L, top);
    throw std::runtime_error(message);
  }
  // A chunk that returns nothing gives 0: lua_pcall pads to one result with nil.
  const double value = lua_tonumber(L, -1);
  lua_settop(L, top);
  return value;
}
