// What the plug-in says to the outside: replies to the script's CallBack, the
// host's cancel event, and error reports. Runs on the filter's calling thread only.
//
// Every reply travels as the Lua chunk "CallBack('" + text + "')", assembled in
// fixed 2000-byte buffers; nothing here uses the heap except the text of a log
// record, built only when its level is on.
#pragma once

#include <cstddef>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include <lua.hpp>

#include "hostkit/common_logger.h"
#include "platform/kernel.h"

constexpr std::size_t kTextBufferSize = 2000;
constexpr const char* kPluginName = "Quenta";
constexpr const char* kCancelEventPrefix = "Local\\VORNAX_CANCELED_EVENT_";
// Records carry this header name and fixed line numbers (55 for an error, 278
// for a seen cancellation): the keys by which the host's log tools know them,
// from the host's own copy of this header, not __FILE__ and __LINE__ here. Keep
// them, and the record texts, as they are when lines move.
constexpr const char* kOutputStuffFile = "OutputStuff.h";
constexpr int kDebugLevel = 10000;
constexpr int kErrorLevel = 40000;

// The record pattern: the text is composed only when a fresh logger says the
// level is on, and written through another fresh one.
// Diagnostics never fail their caller: a record that cannot be written is dropped.
template <class Compose>
inline void writeRecord(int level, const char* file, int line, Compose compose) noexcept {
  try {
    if (!CommonLogger().isEnabledFor(level)) return;
    std::ostringstream text;
    compose(text);
    CommonLogger().forcedLog(level, text.str(), file, line);
  } catch (...) {
  }
}

// strlcat for a buffer of kTextBufferSize bytes: the length the joined text
// would have had, so a result of kTextBufferSize or more means `text` was cut.
inline std::size_t appendText(char* buffer, const char* text) {
  std::size_t used = 0;
  while (used < kTextBufferSize && buffer[used] != '\0') ++used;
  const std::size_t length = std::strlen(text);
  if (used == kTextBufferSize) return kTextBufferSize + length;
  std::size_t copied = 0;
  while (copied < length && kTextBufferSize - used - copied > 1) {
    buffer[used + copied] = text[copied];
    ++copied;
  }
  buffer[used + copied] = '\0';
  return used + length;
}

inline void reportError(const char* message) noexcept {
  std::cerr << "Error:" << message << std::endl;
  writeRecord(kErrorLevel, kOutputStuffFile, 55, [&](std::ostream& out) { out << "Error:" << message; });
  std::cerr.flush();
  // The host expects an error to hold the caller back, so an operator can read it.
  Sleep(500);
}

// Runs CallBack(text) in the caller's state. Nothing that goes wrong in Lua
// (no CallBack, a compile error, an error raised by CallBack, no memory) reaches
// the caller; the stack is as it was.
inline void sendCallBack(lua_State* L, const char* text) {
  const int top = lua_gettop(L);
  char buffer[kTextBufferSize] = "CallBack('";
  if (appendText(buffer, text) >= kTextBufferSize) reportError("String too long");
  if (appendText(buffer, "')") >= kTextBufferSize) reportError("String too long");
  if (luaL_loadstring(L, buffer) == 0) lua_pcall(L, 0, LUA_MULTRET, 0);
  lua_settop(L, top);
}

// One status reply: the plug-in name followed by the given parts.
inline void sendStatus(lua_State* L, const char* const* parts, std::size_t count) {
  char buffer[kTextBufferSize];
  std::strncpy(buffer, kPluginName, kTextBufferSize - 1);
  buffer[kTextBufferSize - 1] = '\0';
  for (std::size_t i = 0; i < count; ++i) appendText(buffer, parts[i]);
  sendCallBack(L, buffer);
}

inline void reportOK(lua_State* L) {
  const char* parts[] = {":OK"};
  sendStatus(L, parts, 1);
}

inline void reportFail(lua_State* L) {
  const char* parts[] = {":FAIL"};
  sendStatus(L, parts, 1);
}

inline void reportFalse(lua_State* L) {
  const char* parts[] = {":FALSE"};
  sendStatus(L, parts, 1);
}

inline void reportUnsupportedFormat(lua_State* L) {
  const char* parts[] = {":FAIL", " - ", "Only RGB images supported."};
  sendStatus(L, parts, 3);
}

// True when the host has signalled this process's cancel event; the signal is
// consumed, so one signal cancels one test. Never blocks.
inline bool Canceled() noexcept try {
  std::ostringstream name;
  name << kCancelEventPrefix << _getpid();
  const std::string eventName = name.str();
  HANDLE event = OpenEventA(EVENT_ALL_ACCESS, FALSE, eventName.c_str());
  if (!event) return false;
  if (WaitForSingleObject(event, 0) != WAIT_OBJECT_0) {
    CloseHandle(event);
    return false;
  }
  writeRecord(kDebugLevel, kOutputStuffFile, 278, [&](std::ostream& out) { out << "Canceled() :" << eventName; });
  ResetEvent(event);
  CloseHandle(event);
  return true;
} catch (const std::exception&) {
  return false;  // no memory for the event's name: nothing could be tested
}
