// Names of temporary output files that say who made them, so that a later run
// can tell a temporary left by a killed run from one a running process is
// still writing. The owner is the boot (the kernel's boot id), the process id
// and that process's start time: a pid reused by another process, or reused
// after a reboot, does not pass for the owner. Main thread only.
#pragma once

#include <string>

// The mkstemp template of a new temporary for `target`, hidden, beside it.
std::string temporaryTemplate(const std::string& target);
// Removes the temporaries of `target` whose owner is gone; others stay.
void removeStaleTemporaries(const std::string& target);
