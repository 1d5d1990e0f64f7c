// The clock of the progress reporter's hold-back: Boost's microsecond UTC
// clock, defined in progress_clock.cpp for the product; the test build links
// its own definition instead, which a test can move.
#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>

boost::posix_time::ptime progressClockNow();
