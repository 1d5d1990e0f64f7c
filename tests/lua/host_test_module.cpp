// `require "host_test"`: the tests' switches and counters of the host kit, and
// scripts run on stacks the test chooses (other_stacks.h), a
// library of their own beside `host`, as Lua keeps `debug` apart from its
// base library. Built only with the tests (host_test.so in build/tests/bin,
// never installed) against the kit's test variant; it also gives every
// LBitmap the method failLock. Runs on the script's thread.
#include <lua.hpp>

#include "LBitmap.h"
#include "hostkit/test_controls.h"
#include "platform/test_controls.h"
#include "tests/lua/other_stacks.h"

#if defined(_WIN32)
#  define QUENTA_TEST_MODULE_API __declspec(dllexport)
#else
#  define QUENTA_TEST_MODULE_API __attribute__((visibility("default")))
#endif

extern "C" QUENTA_TEST_MODULE_API int luaopen_host_test(lua_State* L);

namespace {

// true or false, or what the constructor throws instead of std::bad_alloc:
// "int", "host error", or "microsoft" (Windows: the system exception of a throw
// by a library built with Microsoft's compiler).
int testFailConstruction(lua_State* L) {
  if (lua_type(L, 1) != LUA_TSTRING) {
    bitmap_test::failConstruction(lua_toboolean(L, 1));
    return 0;
  }
  const char* const kinds[] = {"int", "host error", "microsoft", nullptr};
  const bitmap_test::ConstructionFault faults[] = {bitmap_test::ConstructionFault::Int,
                                                   bitmap_test::ConstructionFault::HostError,
                                                   bitmap_test::ConstructionFault::MicrosoftThrow};
  bitmap_test::failConstructionWith(faults[luaL_checkoption(L, 1, nullptr, kinds)]);
  return 0;
}

// failLock(row): bitmaps made from now on refuse to Lock that row (nil: none).
int testFailLock(lua_State* L) {
  bitmap_test::failLockOfRow(luaL_optinteger(L, 1, -1));
  return 0;
}

int testLiveBitmaps(lua_State* L) {
  lua_pushinteger(L, bitmap_test::liveBitmaps());
  return 1;
}

int testProtocolViolations(lua_State* L) {
  lua_pushinteger(L, bitmap_test::rowProtocolViolations());
  return 1;
}

#if defined(QUENTA_HAVE_KERNEL_CONTROLS)
int testFailGlobalAlloc(lua_State* L) {
  kernel_test::failGlobalAlloc(lua_toboolean(L, 1));
  return 0;
}

int testGlobalBlocks(lua_State* L) {
  lua_pushinteger(L, kernel_test::globalBlocksInUse());
  return 1;
}
#endif

// bmp:failLock(row): Lock of that row fails from now on (nil: none).
int bitmapFailLock(lua_State* L) {
  auto* block = static_cast<LBitmap*>(luaL_checkudata(L, 1, "LBitmap"));
  if (!block->bitmap) return luaL_argerror(L, 1, "a bitmap already collected");
  bitmap_test::failLockOf(block->bitmap, luaL_optinteger(L, 2, -1));
  return 0;
}

const luaL_Reg kFunctions[] = {
    {"failConstruction", testFailConstruction},
    {"failLock", testFailLock},
    {"liveBitmaps", testLiveBitmaps},
    {"protocolViolations", testProtocolViolations},
    {"onStack", hostOnStack},
    {"withRoomLeft", hostWithRoomLeft},
#if defined(QUENTA_HAVE_KERNEL_CONTROLS)
    {"failGlobalAlloc", testFailGlobalAlloc},
    {"globalBlocks", testGlobalBlocks},
#endif
    {nullptr, nullptr},
};

}  // namespace

extern "C" int luaopen_host_test(lua_State* L) {
  luaL_register(L, "host_test", kFunctions);
  // The LBitmap class is `host`'s: its methods gain failLock once it is registered.
  luaL_getmetatable(L, "LBitmap");
  if (lua_istable(L, -1)) {
    lua_getfield(L, -1, "__index");
    if (lua_istable(L, -1)) {
      lua_pushcfunction(L, bitmapFailLock);
      lua_setfield(L, -2, "failLock");
    }
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return 1;
}
