// Names of hidden named temporaries, ".NAME.quenta-XXXXXX" beside the output
// NAME, and the clean-up of those a killed writer left. Whether a writer is
// still at work cannot be told from a pid or a boot id when writers share a
// folder across containers (pid namespaces) or machines, so a temporary is
// taken for abandoned only when it is old by its modification time: a live
// writer's temporary is written to all the time, and no step of a writer
// goes an hour without a write. Main thread only.
#pragma once

#include <ctime>
#include <string>

// A named temporary untouched this long is abandoned.
constexpr std::time_t kAbandonedAfterSeconds = 60 * 60;

// The mkstemp template of a new temporary for `target`, hidden, beside it;
// the output's name is shortened where the whole would pass the longest file
// name a folder holds.
std::string temporaryTemplate(const std::string& target);
// Removes the temporaries of `target` (the current and earlier naming) that
// are regular files of this user, modified more than kAbandonedAfterSeconds
// before `now`; the others stay.
void removeStaleTemporaries(const std::string& target, std::time_t now);
