// The process-wide thread count of the two per-pixel passes. It outlives a run
// and is written and read without locks: runs must not overlap, which the host
// guarantees by calling the filter from one thread at a time.
#pragma once

// Images shorter than this run both passes on one thread.
constexpr int kMinRowsForThreads = 80;

// The count in force: 1 until the first run, then the count the last run chose.
// Each pass of a run takes its number of threads from here.
int processThreadCount();

// Chooses the count for an image of this height (as many threads as processors,
// one for short images) and stores it.
void chooseThreadCount(int height);
