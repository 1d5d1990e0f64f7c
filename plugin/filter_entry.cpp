// The filter entry: argument checks, the copies in and out, the engine between
// two progress points, and exactly one status reply on every path but the
// interpreter's own argument errors. Runs on the calling thread of the script.
//
// Lua raises errors with longjmp, so no C++ object with a destructor is alive
// across a Lua call that can raise: the argument checks come first, the C++
// work runs in runFilter, which makes only calls that cannot raise (replies
// and the push of the result are protected calls), and the one reply comes last.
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
int pushResultProtected(lua_State* L) {
  pushBitmap(L, static_cast<BitmapBuffer*>(lua_touserdata(L, 1)));
  return 1;
}

// Leaves the result on the stack as an LBitmap. On a memory error the userdata
// never got its metatable (and so never its __gc): the bitmap is still ours to destroy.
bool pushResult(lua_State* L, BitmapBuffer* result) {
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_pushlightuserdata(L, result);
  if (lua_pcall(L, 1, 1, 0) != 0) {
    lua_pop(L, 1);
    destroyResultBitmap(result);
    return false;
  }
  return true;
}

bool isRgbBitmap(const BitmapBuffer* source) { return source && source->format == IMAGE_RGB24; }

// The engine takes its sizes as ints; a larger RGB bitmap is an RGB bitmap all
// the same, only one this filter cannot take.
bool withinSizeLimit(const BitmapBuffer& source) { return source.width <= 0x7FFFFFFFu && source.height <= 0x7FFFFFFFu; }

// Everything between the argument checks and the reply. `work` is the caller's,
// so that it is released before the reply whatever way this ends.
Outcome runFilter(lua_State* L, const BitmapBuffer* source, bool nested, WorkImage& work) {
  if (!isRgbBitmap(source)) return Outcome::Unsupported;
  // A script whose CallBack starts the next call on each reply nests calls on
  // one stack: the one that would run out of it fails instead. (Asking the
  // system for the stack's bounds costs tens of microseconds on a main thread,
  // so only a nested call asks.)
  if (!withinSizeLimit(*source) || (nested && stackRoomLeft() < kStackForACall)) return Outcome::Failed;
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
  if (!result || !pushResult(L, result)) return Outcome::Failed;
  return Outcome::Done;
}

void sendOutcome(lua_State* L, Outcome outcome) {
  switch (outcome) {
    case Outcome::Done: reportOK(L); break;
    case Outcome::Failed: reportFail(L); break;
    case Outcome::Cancelled: reportFalse(L); break;
    case Outcome::Unsupported: reportUnsupportedFormat(L); break;
  }
}

// Calls of the filter under way. Above 0 a call was started from a reply of
// another (a CallBack that calls again), on the same stack. Process-wide and
// unlocked, like the progress reporter's memory: the host calls the filter
// from one thread at a time. Nothing between its rise and its fall can raise
// or throw past it (the replies are protected calls).
int callsUnderWay = 0;

int filterBitmap(lua_State* L, const BitmapBuffer* source) {
  Outcome outcome = Outcome::Failed;
  const bool nested = callsUnderWay > 0;
  ++callsUnderWay;
  {
    WorkImage work;
    try {
      outcome = runFilter(L, source, nested, work);
    } catch (...) {
      // Nothing in runFilter is meant to throw, and no Lua error can pass
      // through it; should anything else, the call still ends in one reply.
      outcome = Outcome::Failed;
    }
  }
  sendOutcome(L, outcome);
  --callsUnderWay;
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
  const BitmapBuffer* source = argument->bitmap;
  lua_settop(L, last - 1);
  return filterBitmap(L, source);
}

int registerFilter(lua_State* L) {
  lua_pushcfunction(L, pushResultProtected);
  lua_pushcclosure(L, filterEntry, 1);
  lua_setfield(L, LUA_GLOBALSINDEX, kPluginName);
  announceRegistration();
  return 0;
}
