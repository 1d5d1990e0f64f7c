// One row's pixels between the host's three bytes a pixel and the WorkImage's
// four (bytes 0..2 holding the host's bytes 2, 1, 0). Each copy reads and
// writes exactly the row it is given, never a byte past either end. Filter's
// calling thread (the row is locked meanwhile).
#pragma once

#include <cstdint>

// work[4c + 2] = row[3c], work[4c + 1] = row[3c + 1], work[4c] = row[3c + 2];
// work[4c + 3] becomes 0 (nothing reads it).
void copyRowIn(const unsigned char* row, unsigned char* work, std::uint32_t width);

// row[3c] = work[4c + 2], row[3c + 1] = work[4c + 1], row[3c + 2] = work[4c].
void copyRowOut(const unsigned char* work, unsigned char* row, std::uint32_t width);
