// The room left on the calling thread's stack (see stack_room.h). The frame
// address is the real stack even where a sanitizer moves locals elsewhere.
#include "plugin/stack_room.h"

#include <cstdint>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <pthread.h>
#endif

namespace {

#if defined(_WIN32)
// Windows raises its stack overflow a few pages before the end of the
// reservation (the guard page and the room it keeps for the handler).
constexpr std::uintptr_t kGuardBytes = std::uintptr_t{64} << 10;

// The lowest address of this thread's stack: the start of the reservation the
// frame lies in.
bool stackLow(const void* frame, std::uintptr_t* low) {
  MEMORY_BASIC_INFORMATION region;
  if (VirtualQuery(frame, &region, sizeof region) == 0) return false;
  *low = reinterpret_cast<std::uintptr_t>(region.AllocationBase) + kGuardBytes;
  return true;
}
#else
// The C library reports the stack without its guard; for the main thread it
// reads its size from the stack limit.
bool stackLow(const void*, std::uintptr_t* low) {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return false;
  void* address = nullptr;
  std::size_t size = 0;
  const bool known = pthread_attr_getstack(&attributes, &address, &size) == 0;
  pthread_attr_destroy(&attributes);
  if (!known) return false;
  *low = reinterpret_cast<std::uintptr_t>(address);
  return true;
}
#endif

}  // namespace

std::size_t stackRoomLeft() noexcept {
  const void* frame = __builtin_frame_address(0);
  std::uintptr_t low = 0;
  if (!stackLow(frame, &low)) return SIZE_MAX;
  const auto here = reinterpret_cast<std::uintptr_t>(frame);
  return here > low ? static_cast<std::size_t>(here - low) : 0;
}
