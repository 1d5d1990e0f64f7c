// The choice of vector path (see vector_path.h). With worker_thread.cpp one of
// the engine's files that ask the system something: here the processor's
// features and one environment variable. Like an ifunc's choice, it is a fact
// of the machine, made once, rather than an option a caller passes down.
#include "engine/vector_path.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr VectorPath kPaths[] = {VectorPath::Sse2, VectorPath::Avx2, VectorPath::Avx512};

}  // namespace

// __builtin_cpu_supports also asks the system (XGETBV) whether it saves the
// wide registers, so a path is offered only where its registers survive a
// thread switch.
VectorPath widestVectorPath() {
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
      __builtin_cpu_supports("avx512vbmi")) {
    return VectorPath::Avx512;
  }
  if (__builtin_cpu_supports("avx2")) return VectorPath::Avx2;
#endif
  return VectorPath::Sse2;
}

const char* vectorPathName(VectorPath path) {
  switch (path) {
    case VectorPath::Avx512: return "avx512";
    case VectorPath::Avx2: return "avx2";
    case VectorPath::Sse2: break;
  }
  return "sse2";
}

VectorPath chooseVectorPath(VectorPath widest, const char* forced) {
  if (forced == nullptr) return widest;
  for (VectorPath path : kPaths) {
    if (std::strcmp(forced, vectorPathName(path)) == 0) return path < widest ? path : widest;
  }
  return widest;
}

VectorPath vectorPath() {
  // A function-local static: chosen once, safely, by whichever thread asks first.
  static const VectorPath path = chooseVectorPath(widestVectorPath(), std::getenv("QUENTA_VECTOR_PATH"));
  return path;
}
