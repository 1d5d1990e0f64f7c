// What the test build of the plug-in links in place of the product's
// engine_buffers.cpp and progress_clock.cpp: the same buffer source, which a
// test can make refuse one kind of buffer, and a clock a test can move.
#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "engine/adaptive_tone_map.h"

namespace plugin_test {
// While set, the engine's buffers of this kind are refused; clearRefusal lets all through.
void refuseEngineBuffer(EngineBuffer which);
void clearRefusal();

// The progress clock gives `clock()` while set; null restores the real clock.
using Clock = boost::posix_time::ptime (*)();
void setProgressClock(Clock clock);
// Moves the progress clock (either one) an hour on, for good: whatever went
// out before, the next reply is past its hold-back.
void passHoldBack();
}  // namespace plugin_test
