// The host's cancel event (see cancel_event.h).
#include "host/cancel_event.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// Where the event was to be and why it could not be made.
void describeFailure(const std::string& name, char* reason, std::size_t size) {
  if (!reason || size == 0) return;
#if defined(_WIN32)
  std::snprintf(reason, size, "%s: error %lu", name.c_str(), static_cast<unsigned long>(GetLastError()));
#else
  const int error = errno;
  char path[512];
  EventObjectPath(name.c_str(), path, sizeof path);
  std::snprintf(reason, size, "%s: %s", path, std::strerror(error));
#endif
}

bool createCancelEvent(char* reason, std::size_t size) {
  if (ownEvent.load()) return true;
#if !defined(_WIN32)
  // Processes that were killed could not close theirs.
  RemoveEventsOfEndedProcesses(kCancelEventPrefix);
#endif
  const std::string name = cancelEventName(_getpid());
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
  if (!event) {
    describeFailure(name, reason, size);
    return false;
  }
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
