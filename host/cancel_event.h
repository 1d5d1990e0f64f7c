// This process's cancel event, "Local\VORNAX_CANCELED_EVENT_" + pid, which the
// host creates and signals and the plug-in tests. Any thread; signalling is
// also safe in a signal handler.
#pragma once

#include <cstddef>
#include <string>

std::string cancelEventName(int pid);
// Creates this process's event once (manual reset, not signalled), closed again when
// the process exits; false if it cannot be made, with `reason` (when given) saying
// where and why in `size` bytes. Off Windows it first removes the events of host
// processes that were killed before they could close theirs.
bool createCancelEvent(char* reason = nullptr, std::size_t size = 0);
// Closes (off Windows: removes) this process's event now, as exit does; for a
// process that ends with _exit. A forked child leaves its parent's event alone.
void closeCancelEvent();
// Signals this process's event.
bool signalCancel();
// Signals the event of another process by its id; false when it has none.
bool signalCancelOf(int pid);
// Whether this process's event is signalled now, without consuming it.
bool cancelPending();
