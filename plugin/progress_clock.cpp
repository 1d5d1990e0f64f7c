// The progress reporter's clock (see progress_clock.h). Filter's calling thread.
#include "plugin/progress_clock.h"

#include <boost/date_time/posix_time/posix_time.hpp>

boost::posix_time::ptime progressClockNow() { return boost::posix_time::microsec_clock::universal_time(); }
