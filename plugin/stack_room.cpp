// The room left on the stack the caller runs on (see stack_room.h). The frame
// address is the real stack even where a sanitizer moves locals elsewhere.
#include "plugin/stack_room.h"

#include <cstdint>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <pthread.h>
#  include <sys/syscall.h>
#  include <unistd.h>
#endif

namespace {

struct StackBounds {
  std::uintptr_t start;  // the lowest address of the stack
  std::uintptr_t low;    // the lowest a frame may use: above the system's guard
  std::uintptr_t high;
};

#if defined(_WIN32)
// Windows raises its stack overflow a few pages before the end of the
// reservation (the guard page and the room it keeps for the handler).
constexpr std::uintptr_t kGuardBytes = std::uintptr_t{64} << 10;

using StackLimitsCall = void(WINAPI*)(PULONG_PTR low, PULONG_PTR high);

// Windows 8 and later report the current thread's or fiber's stack; found at
// run time, so that the library still loads on older systems.
StackLimitsCall systemStackLimits() {
  static const StackLimitsCall call = reinterpret_cast<StackLimitsCall>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetCurrentThreadStackLimits")));
  return call;
}

bool stackBounds(const void* frame, StackBounds* bounds) {
  ULONG_PTR low = 0, high = 0;
  if (StackLimitsCall call = systemStackLimits()) {
    call(&low, &high);
  } else {
    // Older systems: the reservation the frame lies in.
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(frame, &region, sizeof region) == 0) return false;
    low = reinterpret_cast<ULONG_PTR>(region.AllocationBase);
    high = reinterpret_cast<ULONG_PTR>(region.BaseAddress) + region.RegionSize;
  }
  if (high <= low) return false;
  bounds->start = low;
  bounds->low = high - low > kGuardBytes ? low + kGuardBytes : high;
  bounds->high = high;
  return true;
}
#else
// The C library reports the thread's stack without its guard; for the main
// thread it reads the mappings and the stack limit, tens of microseconds, so
// the main thread's answer is kept (its stack keeps its place for the life of
// the process, and only the main thread writes or reads this). Another
// thread's answer comes from its descriptor, cheaply, every time. (No
// thread_local: LeakSanitizer's tracer trips over a loaded library's own.)
struct MainStack {
  pid_t process;  // whose main thread: a child forked from another thread has that thread's stack
  bool known;
  StackBounds bounds;
};
MainStack mainStack = {0, false, {0, 0, 0}};

bool askThreadStack(StackBounds* bounds) {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return false;
  void* address = nullptr;
  std::size_t size = 0;
  const bool known = pthread_attr_getstack(&attributes, &address, &size) == 0;
  pthread_attr_destroy(&attributes);
  if (!known) return false;
  bounds->start = reinterpret_cast<std::uintptr_t>(address);
  bounds->low = bounds->start;
  bounds->high = bounds->start + size;
  return true;
}

bool stackBounds(const void*, StackBounds* bounds) {
  const pid_t process = getpid();
  if (static_cast<pid_t>(syscall(SYS_gettid)) != process) return askThreadStack(bounds);
  if (mainStack.process != process) {
    mainStack.known = askThreadStack(&mainStack.bounds);
    mainStack.process = process;
  }
  *bounds = mainStack.bounds;
  return mainStack.known;
}
#endif

}  // namespace

std::size_t stackRoomLeft() noexcept {
  const void* frame = __builtin_frame_address(0);
  StackBounds bounds;
  if (!stackBounds(frame, &bounds)) return SIZE_MAX;
  const auto here = reinterpret_cast<std::uintptr_t>(frame);
  // Outside the reported stack: one the host made itself, of unknown size.
  if (here < bounds.start || here >= bounds.high) return SIZE_MAX;
  return here > bounds.low ? static_cast<std::size_t>(here - bounds.low) : 0;
}
