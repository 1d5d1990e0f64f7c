// Ctrl-C and termination for the quenta command. The first SIGINT signals this
// process's cancel event, so the running filter ends with its cancel reply; a
// second SIGINT, SIGTERM or SIGHUP ends the process at once. Whatever ends it,
// a named temporary output file in progress is removed first. SIGXFSZ is
// ignored: a write past the file size limit fails and is reported. The handlers may run
// on any thread (the engine's workers included): they only make
// async-signal-safe calls.
#pragma once

void installInterruptHandlers();
// Whether a Ctrl-C has cancelled the run.
bool interrupted();
// The temporary file a fatal signal must remove; null when there is none.
void setTemporaryFile(const char* path);
