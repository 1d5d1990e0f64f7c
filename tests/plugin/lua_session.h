// A Lua state as the host makes one, for tests of the plug-in: standard
// libraries, the host module, "Quenta" registered, and a CallBack that keeps
// every reply. Chunks run protected; their error text comes back.
#pragma once

#include <lua.hpp>

#include <string>
#include <vector>

struct LuaSession {
  // `allocator` null: the standard one.
  explicit LuaSession(lua_Alloc allocator = nullptr, void* allocatorData = nullptr);
  ~LuaSession();
  LuaSession(const LuaSession&) = delete;
  LuaSession& operator=(const LuaSession&) = delete;

  // Runs `chunk`; "" on success, else the error message.
  std::string run(const std::string& chunk);
  // Runs `chunk` and returns the number it leaves as its first result.
  double number(const std::string& chunk);

  lua_State* L;
  std::vector<std::string> replies;
  // Called by CallBack after the reply is recorded, with the reply text.
  void (*onReply)(LuaSession& session, const std::string& reply) = nullptr;
};
