// Progress points and the hold-back of repeated progress replies (see progress.h).
#include "plugin/progress.h"

#include <exception>
#include <sstream>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "OutputStuff.h"
#include "plugin/progress_clock.h"

namespace {

std::int32_t lastSentValue = -1;
boost::posix_time::ptime lastSentTime;  // not_a_date_time until the first report

void sendProgress(lua_State* L, const char* name, int value) {
  try {
    std::ostringstream text;
    text << name << ":%" << value;
    sendCallBack(L, text.str().c_str());
  } catch (const std::exception&) {
    // No memory for the text: the reply is lost, like any reply that cannot be delivered.
  }
}

bool heldBack(int value) {
  if (value != lastSentValue) return false;
  const std::int64_t elapsed = (progressClockNow() - lastSentTime).total_microseconds();
  return elapsed / 1000000 <= 9;  // also a clock that went backwards
}

}  // namespace

bool reportProgress(lua_State* L, const char* name, int value) {
  if (Canceled()) return false;
  if (lastSentTime.is_not_a_date_time()) lastSentTime = progressClockNow();
  if (heldBack(value)) return true;
  sendProgress(L, name, value);
  lastSentValue = value;
  lastSentTime = progressClockNow();
  return true;
}

ProgressState startProgress(lua_State* L, const char* name, std::int32_t rangeStart, std::int32_t rangeEnd) {
  ProgressState state;
  state.L = L;
  state.name = name;
  state.lastReported = 0;
  state.lastChecked = 0;
  state.rangeStart = rangeStart;
  state.rangeEnd = rangeEnd;
  state.keepGoing = true;
  return state;
}

bool progressStep(ProgressState* state, int percent) {
  // Widened so that no pair of 32-bit values can overflow the difference.
  if (static_cast<std::int64_t>(percent) - state->lastReported >= 10) {
    state->lastChecked = percent;
    state->lastReported = percent;
    const std::int64_t span = static_cast<std::int64_t>(state->rangeEnd) - state->rangeStart;
    // Quotient first, then the product, each in double; truncation toward zero.
    const double fraction = static_cast<double>(percent) / 100.0;
    const int value = state->rangeStart + static_cast<int>(static_cast<double>(span) * fraction);
    state->keepGoing = reportProgress(state->L, state->name, value);
    return state->keepGoing;
  }
  if (percent <= state->lastChecked) return true;
  state->lastChecked = percent;
  state->keepGoing = !Canceled();
  return state->keepGoing;
}
