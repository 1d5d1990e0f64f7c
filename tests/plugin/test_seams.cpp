// The test build's engine buffers and progress clock (see test_seams.h).
#include "tests/plugin/test_seams.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include "plugin/engine_buffers.h"
#include "plugin/large_buffer.h"
#include "plugin/progress_clock.h"

namespace {

bool refusing = false;
EngineBuffer refused = EngineBuffer::LumaPlane;
plugin_test::Clock testClock = nullptr;
boost::posix_time::time_duration clockAhead = boost::posix_time::hours(0);

void* allocate(EngineBuffer which, std::size_t bytes) {
  if (refusing && which == refused) return nullptr;
  return allocateLargeBlock(bytes);
}

}  // namespace

// The refusal is looked up at each allocation, so it also affects a source obtained earlier.
// Releasing ignores it.
EngineBufferSource pluginEngineBuffers() { return EngineBufferSource{allocate, releaseLargeBlock}; }

boost::posix_time::ptime progressClockNow() {
  return (testClock ? testClock() : boost::posix_time::microsec_clock::universal_time()) + clockAhead;
}

namespace plugin_test {
void refuseEngineBuffer(EngineBuffer which) {
  refusing = true;
  refused = which;
}
void clearRefusal() { refusing = false; }
void setProgressClock(Clock clock) { testClock = clock; }
void passHoldBack() { clockAhead += boost::posix_time::hours(1); }
}  // namespace plugin_test
