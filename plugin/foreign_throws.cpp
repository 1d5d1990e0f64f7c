// Catching every throw of the host's library (see foreign_throws.h).
//
// On 32-bit Windows a system exception is dispatched along the chain of
// handlers that starts at the thread's ExceptionList. runCatchingEveryThrow
// links a handler of its own in front while the call runs: for a C++ throw of
// Microsoft's run-time it unwinds the frames below (their handlers destroy what
// they hold), destroys the thrown object through the thrower's information as
// Microsoft's run-time does after its catch, and jumps back to the point saved
// before the call, which takes the handler off again. Throws of this compiler's own run-time travel by its
// unwinder instead and end in the catch inside the guarded region, before the
// handler is taken off: nothing leaves with the handler still linked.
#include "plugin/foreign_throws.h"

#if defined(_WIN32) && defined(__i386__)
#  include <windows.h>
#endif

namespace {

bool callCatching(GuardedCall call, void* context) noexcept {
  try {
    call(context);
    return true;
  } catch (...) {
    return false;
  }
}

#if defined(_WIN32) && defined(__i386__)
constexpr DWORD kMicrosoftCxxException = 0xE06D7363;  // 'msc' | 0xE0000000

struct Registration {
  EXCEPTION_REGISTRATION_RECORD record;  // first: the chain links these
  void* resume[5];                       // __builtin_setjmp's buffer
};

// The parameters of a throw of Microsoft's 32-bit run-time: its magic number
// (one of three versions), the object thrown, and the thrower's information,
// whose second word is the object's destructor (null for a type without one).
constexpr ULONG_PTR kFirstMagic = 0x19930520;
constexpr ULONG_PTR kLastMagic = 0x19930522;

struct MicrosoftThrowInformation {
  DWORD attributes;
  void(__attribute__((thiscall)) * destructor)(void* object);
};

// What Microsoft's run-time does once the catch is done: the object, which
// lives in the thrower's frame, is destroyed by the thrower's own destructor.
// The frames below were unwound but their memory is still there: this handler
// runs further down the stack.
void destroyThrownObject(const EXCEPTION_RECORD* exception) {
  if (exception->NumberParameters < 3) return;
  const ULONG_PTR* parameters = exception->ExceptionInformation;
  if (parameters[0] < kFirstMagic || parameters[0] > kLastMagic || parameters[1] == 0 || parameters[2] == 0) return;
  const auto* information = reinterpret_cast<const MicrosoftThrowInformation*>(parameters[2]);
  if (information->destructor) information->destructor(reinterpret_cast<void*>(parameters[1]));
}

EXCEPTION_DISPOSITION __cdecl catchMicrosoftThrow(EXCEPTION_RECORD* exception, void* frame, CONTEXT*, void*) {
  if ((exception->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0) return ExceptionContinueSearch;
  if (exception->ExceptionCode != kMicrosoftCxxException) return ExceptionContinueSearch;
  RtlUnwind(frame, nullptr, exception, nullptr);  // leaves this record at the head of the chain
  destroyThrownObject(exception);
  __builtin_longjmp(static_cast<Registration*>(frame)->resume, 1);
}

// The head of the thread's chain of handlers, the first word of its
// information block (the fs segment on 32-bit Windows).
EXCEPTION_REGISTRATION_RECORD* chainHead() {
  EXCEPTION_REGISTRATION_RECORD* head;
  __asm__ volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
}

void setChainHead(EXCEPTION_REGISTRATION_RECORD* head) { __asm__ volatile("movl %0, %%fs:0" : : "r"(head) : "memory"); }
#endif

}  // namespace

bool runCatchingEveryThrow(GuardedCall call, void* context) noexcept {
#if defined(_WIN32) && defined(__i386__)
  Registration registration;
  registration.record.Next = chainHead();
  registration.record.Handler = reinterpret_cast<PEXCEPTION_ROUTINE>(catchMicrosoftThrow);
  volatile bool returned = false;
  if (__builtin_setjmp(registration.resume) == 0) {
    setChainHead(&registration.record);
    returned = callCatching(call, context);
  }
  setChainHead(registration.record.Next);
  return returned;
#else
  return callCatching(call, context);
#endif
}
