// The filter entry: argument checks, the copies in and out, the engine between
// two progress points, and exactly one status reply on every path but the
// interpreter's own argument errors. Runs on the calling thread of the script.
//
// Lua raises errors with longjmp, so no C++ object with a destructor is alive
// across a Lua call that can raise: the argument checks come first, the C++
// work runs in runFilter, which makes only calls that cannot raise (replies
// are protected calls, and the result's place is made, protected, before it),
// and the one reply comes last.
#include "plugin/filter_entry.h"

#include <iostream>

#include "LBitmap.h"
#include "OutputStuff.h"
#include "engine/adaptive_tone_map.h"
#include "platform/processors.h"
#include "plugin/bitmap_exchange.h"
#include "plugin/engine_buffers.h"
#include "plugin/large_buffer.h"
#include "plugin/progress.h"
#include "plugin/stack_room.h"

namespace {

enum class Outcome { Done, Failed, Cancelled, Unsupported };

// Kept as the filter's upvalue, so that calling it needs no memory of its own:
// lua_pcall can then only fail inside, where the error is caught.
int pushResultPlaceProtected(lua_State* L) {
  pushBitmapPlace(L);
  return 2;
}

// The result's place, made before any work: an empty LBitmap and the metatable
// it will get (two values). Protected, so that a memory error fails the call
// with its reply. Any other error is the interpreter refusing a call nested
// this deep (PUC Lua's limit of 200 nested C calls): no reply can be compiled
// or run at this depth either, so the result is the one way left to give the
// script the call's outcome, and the place is made unprotected. That can only
// raise a memory error, the interpreter's own, with nothing of ours alive.
bool reserveResult(lua_State* L) {
  lua_pushvalue(L, lua_upvalueindex(1));
  const int status = lua_pcall(L, 0, 2, 0);
  if (status == 0) return true;
  lua_pop(L, 1);
  if (status == LUA_ERRMEM) return false;
  pushBitmapPlace(L);
  return true;
}

bool isRgbBitmap(const BitmapBuffer* source) { return source && source->format == IMAGE_RGB24; }

// The engine takes its sizes as ints; a larger RGB bitmap is an RGB bitmap all
// the same, only one this filter cannot take.
bool withinSizeLimit(const BitmapBuffer& source) { return source.width <= 0x7FFFFFFFu && source.height <= 0x7FFFFFFFu; }

// Everything between the reservation of the result's place and the reply.
// `work` is the caller's, so that it is released before the reply whatever way
// this ends.
Outcome runFilter(lua_State* L, const BitmapBuffer* source, WorkImage& work) {
  if (!withinSizeLimit(*source)) return Outcome::Failed;
  // Everything needed from the source is taken now: a reply may run a garbage
  // collection that frees it once the script holds no other reference.
  const std::uint32_t width = source->width;
  const std::uint32_t height = source->height;
  const std::int32_t dpi = source->dpi;
  work = readSourceBitmap(*source);
  source = nullptr;
  if (!work) return Outcome::Failed;
  ProgressState progress = startProgress(L, kPluginName, 0, 100);
  if (!progressStep(&progress, 10)) return Outcome::Cancelled;
  // The engine refuses only when it cannot have its working buffers; it has
  // then left the image as it was, and handing that back as enhanced would
  // report a failure as success. The 90 % step runs either way: a cancel
  // signalled during the run is this call's, never the next one's.
  const bool mapped = adaptiveToneMap(work.get(), static_cast<int>(width), static_cast<int>(height),
                                      processorsOfThisProcess(), pluginEngineBuffers()) == 0;
  if (!progressStep(&progress, 90)) return Outcome::Cancelled;
  if (!mapped) return Outcome::Failed;
  BitmapBuffer* result = createResultBitmap(work.get(), width, height, dpi);
  work.reset();
  if (!result) return Outcome::Failed;
  fillBitmapPlace(L, result);
  return Outcome::Done;
}

// runFilter with nothing thrown past it. The C++ objects live here, in a
// frame of their own, and every Lua call they live across is protected.
Outcome runFilterCatching(lua_State* L, const BitmapBuffer* source) noexcept {
  WorkImage work;
  try {
    return runFilter(L, source, work);
  } catch (...) {
    // Nothing in runFilter is meant to throw, and no Lua error can pass
    // through it; should anything else, the call still ends in one reply.
    return Outcome::Failed;
  }
}

void sendOutcome(lua_State* L, Outcome outcome) {
  switch (outcome) {
    case Outcome::Done: reportOK(L); break;
    case Outcome::Failed: reportFail(L); break;
    case Outcome::Cancelled: reportFalse(L); break;
    case Outcome::Unsupported: reportUnsupportedFormat(L); break;
  }
}

// The checks before any work, then the work; `argument` is the bitmap's slot.
// A call on a stack without room for it fails, first call or one nested in a
// reply alike. Once its place is made a call's result is returned whether or
// not its OK reply can run (at the interpreter's C-call limit it cannot). The argument leaves the stack only once the
// place is made: until then it keeps the source from a collection the allocation may run.
int filterBitmap(lua_State* L, int argument, const BitmapBuffer* source) {
  Outcome outcome = Outcome::Failed;
  if (stackRoomLeft() < kStackForACall) {
    outcome = Outcome::Failed;
  } else if (!isRgbBitmap(source)) {
    outcome = Outcome::Unsupported;
  } else if (reserveResult(L)) {
    lua_remove(L, argument);
    outcome = runFilterCatching(L, source);
  }
  if (outcome != Outcome::Done) lua_settop(L, argument - 1);
  // The result's LBitmap is on top when the call succeeded.
  sendOutcome(L, outcome);
  return outcome == Outcome::Done ? 1 : 0;
}

// No exception leaves the registration: a stream that throws loses the line.
void announceRegistration() noexcept {
  try {
    std::cout << "registered - " << kPluginName << " plug-in" << std::endl;
  } catch (...) {
  }
}

}  // namespace

int filterEntry(lua_State* L) {
  // The bitmap is the last argument; with none at all there is no slot to look
  // at, and the error names the first one.
  const int last = lua_gettop(L);
  if (last == 0) return luaL_typerror(L, 1, kLBitmapMetatable);
  luaL_checktype(L, last, LUA_TUSERDATA);
  // In Lua 5.1 luaL_checkudata raises on a mismatch and never returns null.
  const auto* argument = static_cast<const LBitmap*>(luaL_checkudata(L, last, kLBitmapMetatable));
  return filterBitmap(L, last, argument->bitmap);
}

int registerFilter(lua_State* L) {
  lua_pushcfunction(L, pushResultPlaceProtected);
  lua_pushcclosure(L, filterEntry, 1);
  lua_setfield(L, LUA_GLOBALSINDEX, kPluginName);
  announceRegistration();
  return 0;
}
