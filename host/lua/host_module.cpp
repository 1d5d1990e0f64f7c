// The `host` module table: bitmaps (lbitmap_class.cpp), plug-in loading, the
// cancel event, the log level and capture. The tests' switches are a library
// of their own (tests/lua/host_test_module.cpp), as Lua keeps `debug` apart.
#include "host/lua/host_module.h"

#if !defined(_WIN32)
#  include <dlfcn.h>
#endif

#include <cstdio>
#include <cstring>
#include <string>

#include "host/cancel_event.h"
#include "host/lua/bitmap_storage.h"
#include "host/lua/lbitmap_class.h"
#include "hostkit/bitmap_buffer.h"
#include "hostkit/common_logger.h"
#include "platform/kernel.h"

namespace {

using RegisterFunction = int (*)(lua_State*);

int hostLoadPlugin(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  if (loadPlugin(L, path) != 0) return lua_error(L);
  return 0;
}

// host.signalCancel([pid]) -> true when an event was signalled.
int hostSignalCancel(lua_State* L) {
  const bool done = lua_isnoneornil(L, 1) ? signalCancel() : signalCancelOf(luaL_checkinteger(L, 1));
  lua_pushboolean(L, done);
  return 1;
}

int hostCancelPending(lua_State* L) {
  lua_pushboolean(L, cancelPending());
  return 1;
}

int hostPid(lua_State* L) {
  lua_pushinteger(L, _getpid());
  return 1;
}

int hostSleep(lua_State* L) {
  Sleep(static_cast<DWORD>(luaL_checkinteger(L, 1)));
  return 0;
}

// host.logLevel([name]) -> the level now in force.
int hostLogLevel(lua_State* L) {
  if (!lua_isnoneornil(L, 1)) {
    const char* name = luaL_checkstring(L, 1);
    if (!host_log::setLevel(name)) return luaL_error(L, "host.logLevel: unknown level '%s' (debug, error, off)", name);
  }
  char name[32];
  std::snprintf(name, sizeof name, "%s", host_log::levelName().c_str());
  lua_pushstring(L, name);
  return 1;
}

// host.captureLog(on): records from now on are kept for host.logRecords().
int hostCaptureLog(lua_State* L) {
  if (lua_toboolean(L, 1)) {
    host_log::startCapture();
  } else {
    host_log::stopCapture();
  }
  return 0;
}

void pushRecord(lua_State* L, int level, const char* text, const char* file, int line) {
  lua_createtable(L, 0, 4);
  lua_pushinteger(L, level);
  lua_setfield(L, -2, "level");
  lua_pushstring(L, text);
  lua_setfield(L, -2, "text");
  lua_pushstring(L, file);
  lua_setfield(L, -2, "file");
  lua_pushinteger(L, line);
  lua_setfield(L, -2, "line");
}

// host.logRecords() -> array of {level, text, file, line}, emptied as it is read.
// The records move into a Lua-free copy first, so a memory error strands nothing.
int hostLogRecords(lua_State* L) {
  lua_newtable(L);
  for (int index = 1;; ++index) {
    char text[2048], file[256];
    int level = 0, line = 0;
    if (!host_log::takeOneCaptured(level, text, sizeof text, file, sizeof file, line)) break;
    pushRecord(L, level, text, file, line);
    lua_rawseti(L, -2, index);
  }
  return 1;
}

const luaL_Reg kFunctions[] = {
    {"loadPlugin", hostLoadPlugin},
    {"signalCancel", hostSignalCancel},
    {"cancelPending", hostCancelPending},
    {"pid", hostPid},
    {"sleep", hostSleep},
    {"logLevel", hostLogLevel},
    {"captureLog", hostCaptureLog},
    {"logRecords", hostLogRecords},
    {nullptr, nullptr},
};

// The library at `path`, or null with the system's reason in `reason`.
#if defined(_WIN32)
void* openLibrary(const char* path, char* reason, std::size_t size) {
  HMODULE library = LoadLibraryA(path);
  if (library) return reinterpret_cast<void*>(library);
  const DWORD code = GetLastError();
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                      reason, static_cast<DWORD>(size), nullptr);
  if (length == 0) std::snprintf(reason, size, "error %lu", static_cast<unsigned long>(code));
  // The system's text ends in a full stop and a line break.
  for (DWORD end = length; end > 0 && (reason[end - 1] == '\r' || reason[end - 1] == '\n' || reason[end - 1] == '.');
       --end) {
    reason[end - 1] = '\0';
  }
  return nullptr;
}

RegisterFunction findEntry(void* library) {
  return reinterpret_cast<RegisterFunction>(
      reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), "register_in_engine")));
}
#else
// The loader names a library the plug-in needs and cannot find as "NAME: cannot open shared object
// file: ..."; the line names that library in our words, the loader's own text only after it.
void describeLoadFailure(const char* path, const char* error, char* reason, std::size_t size) {
  const char* marker = std::strstr(error, ": cannot open shared object file");
  const std::size_t length = marker ? static_cast<std::size_t>(marker - error) : 0;
  if (!marker || (length == std::strlen(path) && std::strncmp(error, path, length) == 0)) {
    std::snprintf(reason, size, "%s", error);
    return;
  }
  std::snprintf(reason, size, "it needs the library %.*s, found neither beside it nor among the system's libraries",
                static_cast<int>(length), error);
}

void* openLibrary(const char* path, char* reason, std::size_t size) {
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!library) describeLoadFailure(path, dlerror(), reason, size);
  return library;
}

RegisterFunction findEntry(void* library) {
  return reinterpret_cast<RegisterFunction>(dlsym(library, "register_in_engine"));
}
#endif

}  // namespace

int loadPlugin(lua_State* L, const char* path) {
  char reason[512];
  void* library = openLibrary(path, reason, sizeof reason);
  if (!library) {
    lua_pushfstring(L, "cannot load the plug-in '%s': %s", path, reason);
    return 1;
  }
  const RegisterFunction entry = findEntry(library);
  if (!entry) {
    lua_pushfstring(L, "'%s' is no plug-in: it has no register_in_engine", path);
    return 1;
  }
  entry(L);  // the library stays loaded: the functions it registered live in it
  return 0;
}

void openHostEnvironment(lua_State* L, const char* plugin) {
  luaL_openlibs(L);
  lua_getglobal(L, "package");
  lua_getfield(L, -1, "preload");
  lua_pushcfunction(L, luaopen_host);
  lua_setfield(L, -2, "host");
  lua_pop(L, 2);
  lua_getglobal(L, "require");
  lua_pushstring(L, "host");
  lua_call(L, 1, 0);
  if (plugin && loadPlugin(L, plugin) != 0) lua_error(L);
}

extern "C" int luaopen_host(lua_State* L) {
  char reason[600];
  if (!createCancelEvent(reason, sizeof reason))
    return luaL_error(L, "host: cannot create this process's cancel event %s", reason);
  registerBitmapClass(L);
  luaL_register(L, "host", kFunctions);
  addBitmapConstructors(L);
  char eventName[128];
  std::snprintf(eventName, sizeof eventName, "%s", cancelEventName(_getpid()).c_str());
  lua_pushstring(L, eventName);
  lua_setfield(L, -2, "cancelEventName");
  return 1;
}
