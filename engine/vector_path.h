// Which of the processor's vector extensions the per-pixel kernels run on: the
// widest the processor (and its system) has, unless QUENTA_VECTOR_PATH names a
// narrower one ("sse2", "avx2" or "avx512"; any other value is ignored, and a
// path the processor lacks falls to the widest it has below it, so forcing can
// never stop the program on an unknown instruction). Chosen once, the first
// time it is asked for, and the same for the rest of the process. Every path
// gives the same bytes: the kernels are integer arithmetic, which vectors do
// exactly. Any thread; the first call is made on the driver's thread.
#pragma once

enum class VectorPath {
  Sse2,    // every x86 processor the plug-in runs on (SSSE3's shuffles for the row copies where present)
  Avx2,    // Haswell, Zen and later
  Avx512,  // AVX-512 F, BW, VL and VBMI: Ice Lake, Zen 4 and later
};

VectorPath vectorPath();

// The widest path this processor and its system have, whatever the variable says.
VectorPath widestVectorPath();

// "sse2", "avx2" or "avx512".
const char* vectorPathName(VectorPath path);

// The path for a processor that has up to `widest` when `forced` (the
// variable's value, or null) asks for one: the rule vectorPath applies.
VectorPath chooseVectorPath(VectorPath widest, const char* forced);
