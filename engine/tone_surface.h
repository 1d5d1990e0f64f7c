// From the tone table to the 256 x 256 tone surface (row = local threshold,
// column = input level, value = output level): the levels stretch by the black
// and white points, and the resampling. Called on the driver's thread.
#pragma once

#include "engine/parallel_rows.h"

constexpr int kToneSurfaceSize = 256;
constexpr int kToneSurfaceBytes = kToneSurfaceSize * kToneSurfaceSize;

// map[i] = 0 below black, 255 from white on, ((i - black) * 255) / (white - black)
// in between (truncated). Needs 0 <= black < white <= 255.
void buildLevelsMap(int black, int white, unsigned char* map);

// Replaces each of the count bytes by map[byte].
void applyLevelsMap(const unsigned char* map, unsigned char* bytes, int count);

// Fills the surface from a (possibly stretched) copy of the tone table, its rows
// cut among the run's workers (a small job, but a serial step between two
// parallel passes of a small image); null is the calling thread alone.
void buildToneSurface(const unsigned char* table, unsigned char* surface, RowWorkers* workers = nullptr);
