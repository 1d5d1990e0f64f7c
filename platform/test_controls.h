// Switches and counters of the kernel layer that tests use to force failures
// and to prove that nothing is leaked, compiled only into the kit's test
// variant (QUENTA_TEST_SEAMS, see hostkit/test_controls.h). Real Windows has
// none of them, so there they are absent and the tests that need them are not built.
#pragma once

#include "platform/kit_api.h"

#if !defined(_WIN32)
#  define QUENTA_HAVE_KERNEL_CONTROLS 1
namespace kernel_test {
// While set, every GlobalAlloc gives null.
QUENTA_KIT_API void failGlobalAlloc(bool fail);
// GlobalAlloc blocks not yet given back with GlobalFree.
QUENTA_KIT_API long globalBlocksInUse();
}  // namespace kernel_test
#endif
