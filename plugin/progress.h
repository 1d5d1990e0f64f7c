// Progress points of a filter call: progress replies to the script, with
// repeats of one value held back for 10 seconds, and the cancellation test.
// Filter's calling thread only; the reporter's memory of the last reply is
// process-wide and unlocked, so two filter calls must never overlap.
#pragma once

#include <cstdint>

#include <lua.hpp>

struct ProgressState {
  lua_State* L;
  const char* name;
  std::int32_t lastReported;
  std::int32_t lastChecked;
  std::int32_t rangeStart;
  std::int32_t rangeEnd;
  bool keepGoing;
};

// The state of a call's first progress point: nothing reported or checked yet,
// values mapped onto rangeStart..rangeEnd, going on.
ProgressState startProgress(lua_State* L, const char* name, std::int32_t rangeStart, std::int32_t rangeEnd);

// Advances to `percent`: true to go on, false when this step saw a cancellation.
bool progressStep(ProgressState* state, int percent);

// Sends name + ":%" + value unless the same value went out less than 10 s ago;
// false only when cancellation was seen.
bool reportProgress(lua_State* L, const char* name, int value);
