// The memory a control group (a container's or a batch scheduler's limit)
// still leaves this process. /proc/meminfo shows the whole machine's, which
// inside a Kubernetes pod or a Slurm job is far more than the group allows:
// workers sized by it would be killed for memory.
#pragma once

#include <cstdint>
#include <string>

// The least any group above this process leaves (its limit less the memory in
// use that cannot be reclaimed), over cgroup v2 and the v1 memory controller;
// UINT64_MAX when no group sets a limit. `root` prefixes /proc and /sys (empty: the system's).
std::uint64_t controlGroupMemoryLeft(const std::string& root = "");
