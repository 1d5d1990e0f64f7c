// The process-wide thread count of a run: the size of its worker group, which
// every parallel step of the run (grey plane, tile survey, tone surface,
// mapping) is cut for. It outlives a run and is written and read without
// locks: runs must not overlap, which the host guarantees by calling the
// filter from one thread at a time. Driver's thread only. The processors come
// from the caller, which asks the system (the plug-in: platform/processors.h).
#pragma once

// Images shorter than this run both passes on one thread.
constexpr int kMinRowsForThreads = 80;

// The count in force: 1 until the first run, then the count the last run chose.
// A run opens its worker group for this count.
int processThreadCount();

// Chooses the count for an image of this height (as many threads as
// `processors`, at least one; one for short images) and stores it.
void chooseThreadCount(int height, int processors);
