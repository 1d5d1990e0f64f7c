// The table of the process's vector path (see pixel_kernels.h). Any thread.
#include "engine/pixel_kernels.h"

#include "engine/vector_path.h"

const PixelKernels& pixelKernelsFor(VectorPath path) {
  switch (path) {
    case VectorPath::Avx512: return avx512PixelKernels();
    case VectorPath::Avx2: return avx2PixelKernels();
    case VectorPath::Sse2: break;
  }
  return sse2PixelKernels();
}

const PixelKernels& pixelKernels() {
  static const PixelKernels& kernels = pixelKernelsFor(vectorPath());
  return kernels;
}
