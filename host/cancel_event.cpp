// The host's cancel event (see cancel_event.h).
#include "host/cancel_event.h"

#include <atomic>
#include <cstdlib>

#include "OutputStuff.h"
#include "platform/event_cleanup.h"
#include "platform/kernel.h"

namespace {
std::atomic<HANDLE> ownEvent{nullptr};
int ownerProcess = 0;
}  // namespace

// On Windows the kernel would close the handle anyway; our Linux layer removes
// the event with its last handle, so without this every host process that
// ends would leave its event behind. A forked child that exits must not close
// its parent's event: the count of handles lives in the shared object.
void closeCancelEvent() {
  if (_getpid() != ownerProcess) return;
  HANDLE event = ownEvent.exchange(nullptr);
  if (event) CloseHandle(event);
}

std::string cancelEventName(int pid) { return std::string(kCancelEventPrefix) + std::to_string(pid); }

bool createCancelEvent() {
  if (ownEvent.load()) return true;
#if !defined(_WIN32)
  // Processes that were killed could not close theirs.
  RemoveEventsOfEndedProcesses(kCancelEventPrefix);
#endif
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, cancelEventName(_getpid()).c_str());
  if (!event) return false;
  // A process that died with our id may have left the event signalled.
  ResetEvent(event);
  HANDLE expected = nullptr;
  if (!ownEvent.compare_exchange_strong(expected, event)) {
    CloseHandle(event);
    return true;
  }
  ownerProcess = _getpid();
  static const bool closedAtExit = std::atexit(closeCancelEvent) == 0;
  (void)closedAtExit;
  return true;
}

bool signalCancel() {
  HANDLE event = ownEvent.load();
  return event && SetEvent(event);
}

bool signalCancelOf(int pid) {
  HANDLE event = OpenEventA(EVENT_ALL_ACCESS, FALSE, cancelEventName(pid).c_str());
  if (!event) return false;
  const bool ok = SetEvent(event);
  CloseHandle(event);
  return ok;
}

bool cancelPending() {
  HANDLE event = ownEvent.load();
  if (!event) return false;
  // Our events are manual-reset, so looking does not consume the signal.
  return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}
