// Running a call into the host's library so that nothing it throws gets past:
// a C++ exception of any type, and on 32-bit Windows also the C++ exception of
// a host built with Microsoft's compiler, which reaches our code as a system
// exception (code 0xE06D7363) that no catch of this compiler sees. Other
// system exceptions (an access violation) are no throw and pass on as before.
// Filter's calling thread.
#pragma once

using GuardedCall = void (*)(void* context);

// Runs call(context); false when it threw, true when it returned.
bool runCatchingEveryThrow(GuardedCall call, void* context) noexcept;
