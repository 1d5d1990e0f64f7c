// cancel_signaller PID: signals the cancel event of process PID, as the host
// does from another process; exit status 0 when it had one. Windows only: on
// Linux the test forks instead.
#include <cstdlib>

#include "host/cancel_event.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  return signalCancelOf(std::atoi(argv[1])) ? 0 : 1;
}
