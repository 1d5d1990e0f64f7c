// The row copies on AVX-512 (F, BW, VL, VBMI), in a file of their own built
// for those instructions: called only where the engine's vector path is
// AVX-512 (engine/vector_path.h). Each copies whole steps of 16 pixels from
// the start of the row and returns the pixels it copied; the caller copies the
// rest. Filter's calling thread.
#pragma once

#include <cstdint>

std::uint32_t permutedRowIn(const unsigned char* row, unsigned char* work, std::uint32_t width);
std::uint32_t permutedRowOut(const unsigned char* work, unsigned char* row, std::uint32_t width);
