// Entry point of the adaptive tone-mapping engine: pure computation on a
// WorkImage (width x height pixels of 4 bytes, rows packed, colour bytes 0..2,
// byte 3 never touched). Runs on the caller's thread; the two per-pixel passes
// start a group of threads and join it before they return, so no thread of the
// engine outlives a run. Runs must not overlap.
#pragma once

// Maps every colour byte of the image in place through an S-shaped tone curve
// chosen by the pixel's local threshold. Returns 0 when done (also for an image
// with no pixels), 1 when a working buffer cannot be allocated or the size is
// out of range (negative, or 2^31 pixels or more); the image is written only in
// the last step, so a result of 1 leaves it byte for byte unchanged.
int adaptiveToneMap(unsigned char* work, int width, int height);
