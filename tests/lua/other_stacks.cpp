// Running a Lua function on another stack (see other_stacks.h). The function
// runs protected there, so that no error unwinds across the stacks; its error
// is raised again once back on the script's own stack.
#include "tests/lua/other_stacks.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <pthread.h>
#  include <ucontext.h>
#endif

namespace {

struct StackRun {
  lua_State* L;
  int arguments;
  int status;
};

void runProtected(StackRun* run) { run->status = lua_pcall(run->L, run->arguments, LUA_MULTRET, 0); }

#if defined(_WIN32)
DWORD WINAPI threadMain(void* run) {
  runProtected(static_cast<StackRun*>(run));
  return 0;
}

bool onThread(StackRun* run, std::size_t bytes) {
  HANDLE thread = CreateThread(nullptr, bytes, threadMain, run, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!thread) return false;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return true;
}

struct FiberRun {
  StackRun* run;
  void* back;
};

void WINAPI fiberMain(void* fiberRun) {
  auto* mine = static_cast<FiberRun*>(fiberRun);
  runProtected(mine->run);
  SwitchToFiber(mine->back);
}

// The fiber the thread runs now. GetCurrentFiber reads the thread's block
// at an offset of the fs segment that GCC takes for an array of no elements.
void* currentFiber() {
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Warray-bounds"
  return GetCurrentFiber();
#  pragma GCC diagnostic pop
}

bool onOwnStack(StackRun* run, std::size_t bytes) {
  const bool converted = !IsThreadAFiber();
  FiberRun fiberRun{run, converted ? ConvertThreadToFiber(nullptr) : currentFiber()};
  if (!fiberRun.back) return false;
  void* fiber = CreateFiber(bytes, fiberMain, &fiberRun);
  if (fiber) {
    SwitchToFiber(fiber);
    DeleteFiber(fiber);
  }
  if (converted) ConvertFiberToThread();
  return fiber != nullptr;
}
#else
bool onThread(StackRun* run, std::size_t bytes) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_t thread;
  bool started = pthread_attr_setstacksize(&attributes, bytes) == 0 && pthread_create(
                                                                           &thread, &attributes,
                                                                           [](void* r) -> void* {
                                                                             runProtected(static_cast<StackRun*>(r));
                                                                             return nullptr;
                                                                           },
                                                                           run) == 0;
  pthread_attr_destroy(&attributes);
  if (started) pthread_join(thread, nullptr);
  return started;
}

ucontext_t scriptContext;
ucontext_t ownContext;
StackRun* ownRun = nullptr;

void ownStackMain() { runProtected(ownRun); }

bool onOwnStack(StackRun* run, std::size_t bytes) {
  void* memory = std::malloc(bytes);
  if (!memory || getcontext(&ownContext) != 0) {
    std::free(memory);
    return false;
  }
  ownContext.uc_stack.ss_sp = memory;
  ownContext.uc_stack.ss_size = bytes;
  ownContext.uc_link = &scriptContext;
  ownRun = run;
  makecontext(&ownContext, ownStackMain, 0);
  const bool switched = swapcontext(&scriptContext, &ownContext) == 0;
  std::free(memory);
  return switched;
}
#endif

}  // namespace

// The lowest address of the calling thread's stack, measured apart from the
// plug-in's own reading: the reservation the frame lies in on Windows, the
// thread's attributes on Linux.
bool threadStackLow(const void* frame, std::uintptr_t* low) {
#if defined(_WIN32)
  MEMORY_BASIC_INFORMATION region;
  if (VirtualQuery(frame, &region, sizeof region) == 0) return false;
  *low = reinterpret_cast<std::uintptr_t>(region.AllocationBase);
  return true;
#else
  (void)frame;
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return false;
  void* address = nullptr;
  std::size_t size = 0;
  const bool known = pthread_attr_getstack(&attributes, &address, &size) == 0;
  pthread_attr_destroy(&attributes);
  *low = reinterpret_cast<std::uintptr_t>(address);
  return known;
#endif
}

// The stack below is taken a page at a time, from the top, as Windows wants
// it (it commits a thread's stack page by page, through the guard page).
int callDeeper(lua_State* L, std::size_t bytes) {
  volatile char* block = static_cast<volatile char*>(__builtin_alloca(bytes + 1));
  for (std::size_t offset = bytes + 1; offset > 0; offset -= std::min<std::size_t>(offset, 4096)) block[offset - 1] = 0;
  block[0] = 0;
  const int base = 2;
  lua_call(L, lua_gettop(L) - base, LUA_MULTRET);
  return lua_gettop(L) - (base - 1);
}

int hostWithRoomLeft(lua_State* L) {
  const lua_Integer room = luaL_checkinteger(L, 1);
  luaL_checktype(L, 2, LUA_TFUNCTION);
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  std::uintptr_t low = 0;
  if (room < 0 || !threadStackLow(__builtin_frame_address(0), &low) || here < low)
    return luaL_error(L, "host_test.withRoomLeft: the stack cannot be measured");
  const std::uintptr_t left = here - low;
  // A main thread without a stack limit reports a size it could never have.
  if (left > (std::uintptr_t{256} << 20)) return luaL_error(L, "host_test.withRoomLeft: the stack has no known limit");
  const auto wanted = static_cast<std::uintptr_t>(room);
  return callDeeper(L, left > wanted ? static_cast<std::size_t>(left - wanted) : 0);
}

int hostOnStack(lua_State* L) {
  static const char* const kinds[] = {"thread", "own", nullptr};
  const int kind = luaL_checkoption(L, 1, nullptr, kinds);
  const lua_Integer bytes = luaL_checkinteger(L, 2);
  luaL_argcheck(L, bytes >= 16384, 2, "at least 16384 bytes");
  luaL_checktype(L, 3, LUA_TFUNCTION);
  StackRun run{L, lua_gettop(L) - 3, 0};
  const int base = 2;  // f's results replace f and its arguments above this
  const std::size_t size = static_cast<std::size_t>(bytes);
  const bool ran = kind == 0 ? onThread(&run, size) : onOwnStack(&run, size);
  if (!ran) return luaL_error(L, "host_test.onStack: no %s stack of %d bytes", kinds[kind], static_cast<int>(bytes));
  if (run.status != 0) return lua_error(L);
  return lua_gettop(L) - base;
}
