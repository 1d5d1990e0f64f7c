// How many processors this process may run on: the one place that asks the
// system, for every part that starts threads (the plug-in for the engine, the
// host's bitmap library, the image files, the command). Each passes the count
// down as an argument: the engine asks nothing of the system for it. Any thread.
#pragma once

#include <vector>

// The processors this process may run on: its affinity mask (as taskset or
// start /affinity set it), counted as OpenMP's omp_get_num_procs counts it;
// all that are online where the mask cannot be read. At least 1.
int processorsOfThisProcess();
// Their numbers, in order, for pinning worker processes to a share of them;
// empty where the mask cannot be read (Linux only).
std::vector<int> processorNumbersOfThisProcess();
