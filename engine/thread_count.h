// The process-wide thread count of a run: the size of its worker group (or,
// for a small picture, the most it may have: runThreadCount), which every
// parallel step of the run (grey plane, tile survey, tone surface, mapping) is
// cut for. It outlives a run and is written and read without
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

// A run's group is opened for the count in force, but for no more threads than
// its picture has shares of this many pixels: a worker costs about 15 us to
// start, on the driver's thread before the first step, and a few more to hand
// each step to (measured on a 15-processor EPYC), while a share this large
// takes some 150 us through the whole run. So a 1 MP picture runs on 4 threads,
// one of 3 MP or more on every processor. The bytes never depend on it.
constexpr unsigned long kMinPixelsPerThread = 200000;

// The threads a run of this many pixels opens its group for.
int runThreadCount(unsigned long long pixels);

// The same for a run given its own `threads` (one for short images), which
// leaves the process-wide count alone.
int givenThreadCount(int height, unsigned long long pixels, int threads);
