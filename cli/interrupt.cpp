// Signal handlers of the quenta command (see interrupt.h).
#include "cli/interrupt.h"

#include <unistd.h>
#include <csignal>
#include <cstring>

#include "host/cancel_event.h"

namespace {

volatile std::sig_atomic_t interrupts = 0;
volatile std::sig_atomic_t firstSignal = 0;
// The handler reads the path only while the flag is set; the writer clears the
// flag before it changes the path.
volatile std::sig_atomic_t haveTemporary = 0;
char temporaryPath[4096];

void removeTemporaryAndDie(int signal) {
  if (haveTemporary) unlink(temporaryPath);
  std::signal(signal, SIG_DFL);
  raise(signal);
}

// SIGINT, SIGTERM and SIGHUP alike: the first cancels, the next ends the process at once.
void onInterrupt(int signal) {
  if (++interrupts > 1) {
    removeTemporaryAndDie(signal);
    return;
  }
  firstSignal = signal;
  signalCancel();
}

}  // namespace

void installInterruptHandlers() {
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  action.sa_flags = SA_RESTART;  // a Ctrl-C cancels the filter, it should not fail a read or write
  sigemptyset(&action.sa_mask);
  // A stopped pod or job gets SIGTERM, a closed terminal SIGHUP: each is a Ctrl-C.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  // A reader of standard output that goes away fails the write with a message instead of killing us
  // with the temporary file left behind.
  std::signal(SIGPIPE, SIG_IGN);
  // A write past the file size limit (ulimit -f) fails with EFBIG, so the file
  // fails with a line and its temporary goes, instead of a silent kill.
  std::signal(SIGXFSZ, SIG_IGN);
}

bool interrupted() { return interrupts > 0 || cancelPending(); }

int interruptSignal() {
  if (firstSignal != 0) return firstSignal;
  return interrupted() ? SIGINT : 0;
}

int cancelledStatus(int signal) { return 128 + (signal > 0 ? signal : SIGINT); }

std::string signalName(int signal) {
  switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    default: return "signal " + std::to_string(signal);
  }
}

namespace {

void setPath(volatile std::sig_atomic_t& have, char (&slot)[4096], const char* path) {
  have = 0;
  if (!path || std::strlen(path) >= sizeof slot) return;
  std::memcpy(slot, path, std::strlen(path) + 1);
  have = 1;
}

}  // namespace

void setTemporaryFile(const char* path) { setPath(haveTemporary, temporaryPath, path); }
