// Ctrl-C and termination for the quenta command. The first SIGINT, SIGTERM or
// SIGHUP signals this process's cancel event, so the running filter ends with
// its cancel reply and nothing is written; a second one ends the process at once. Whatever ends it,
// a named temporary output file in progress is removed first. SIGXFSZ is
// ignored: a write past the file size limit fails and is reported. The handlers may run
// on any thread (the engine's workers included): they only make
// async-signal-safe calls.
#pragma once

#include <string>

void installInterruptHandlers();
// Whether a Ctrl-C (or SIGTERM, SIGHUP, or the cancel event) has cancelled the run.
bool interrupted();
// The signal that cancelled the run: SIGINT when only the cancel event was signalled; 0 when none.
int interruptSignal();
// The exit status of a run cancelled by `signal`: 130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP.
int cancelledStatus(int signal);
// "SIGINT", "SIGTERM", "SIGHUP".
std::string signalName(int signal);
// The temporary file a fatal signal must remove; null when there is none.
void setTemporaryFile(const char* path);
