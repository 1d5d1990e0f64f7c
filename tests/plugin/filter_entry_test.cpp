// The filter entry seen from a script: replies, results and what is left
// behind on every path of its failure table.
#include "plugin/filter_entry.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <pthread.h>
#  include <sys/wait.h>
#  include <unistd.h>
#endif

#include <string>
#include <thread>

#include "LBitmap.h"
#include "OutputStuff.h"
#include "host/cancel_event.h"
#include "host/program_files.h"
#include "hostkit/bitmap_buffer.h"
#include "hostkit/common_logger.h"
#include "hostkit/test_controls.h"
#include "platform/test_controls.h"
#include "plugin/progress.h"
#include "tests/engine/literal_model.h"
#include "tests/plugin/lua_session.h"
#include "tests/plugin/test_seams.h"

namespace {

// Calls the filter from Lua scripts and checks the replies, the returned bitmap and what stays
// allocated. The fixture opens the cancel event, drains it and notes how many bitmaps and blocks
// are live; a test then runs a script in its own session, often with a fault armed or a cancel
// sent from the reply hook. Faults are disarmed and the script's references dropped before the
// live counts are compared. The cancel event and the fault switches lie outside the session, so
// one test's leftovers would reach the next unless they are reset.
const std::vector<std::string> kSuccess = {"Quenta:%10", "Quenta:%90", "Quenta:OK"};
// The 90 is sent even when the engine has failed, so these replies do not tell an engine failure
// from a result that could not be built. Failures before the engine starts send FAIL alone,
// without percentages.
const std::vector<std::string> kFail = {"Quenta:%10", "Quenta:%90", "Quenta:FAIL"};

class FilterEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(createCancelEvent());
    // The loop ends only because Canceled takes the signal it reports; a check that left the event
    // set would spin here for good.
    while (Canceled()) {  // a signal left by an earlier test
    }
    // Lets the first 10 through whatever the previous test sent last, so that reply lists can be
    // compared whole.
    plugin_test::passHoldBack();
    // The counts are compared with this starting point and not with zero, so bitmaps left by an
    // earlier test are not blamed on this one.
    liveBefore = bitmap_test::liveBitmaps();
#if defined(QUENTA_HAVE_KERNEL_CONTROLS)
    blocksBefore = kernel_test::globalBlocksInUse();
#endif
  }
  // Some tests also call this in mid-body to disarm the faults before they go on, so it must stay
  // harmless when run twice.
  void TearDown() override {
    bitmap_test::failConstruction(false);
    bitmap_test::failLockOfRow(-1);
#if defined(QUENTA_HAVE_KERNEL_CONTROLS)
    kernel_test::failGlobalAlloc(false);
#endif
  }
  // Nothing the call made outlives the script's references.
  void expectNothingLeft(LuaSession& session) {
    // A bitmap held by a script is released when its userdata is collected, so a full collection
    // has to come before the counts. Globals that still refer to a bitmap must be set to nil by
    // the caller first, or they show up here as leaks.
    lua_gc(session.L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(bitmap_test::liveBitmaps(), liveBefore);
#if defined(QUENTA_HAVE_KERNEL_CONTROLS)
    EXPECT_EQ(kernel_test::globalBlocksInUse(), blocksBefore);
#endif
    EXPECT_EQ(bitmap_test::rowProtocolViolations(), 0);
  }

  long liveBefore = 0;
  long blocksBefore = 0;
};

// What the filter must return for a host bitmap's bytes, made without the
// plug-in's copies or the engine: the pixels reordered here, the plain model of
// the tone mapping, and the order restored.
std::string expectedResult(const std::string& rgb, int width, int height) {
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  std::vector<unsigned char> work(pixels * 4);
  for (std::size_t i = 0; i < pixels; ++i) {
    // Reverses the three bytes of a pixel: for pixel 1, work[4], work[5] and work[6] come from
    // rgb[5], rgb[4] and rgb[3]. The fourth byte, work[7], stays zero.
    for (int b = 0; b < 3; ++b) work[4 * i + b] = static_cast<unsigned char>(rgb[3 * i + 2 - b]);
  }
  const std::vector<unsigned char> mapped = literal::toneMap(work, width, height);
  std::string bytes(pixels * 3, '\0');
  for (std::size_t i = 0; i < pixels; ++i) {
    // The same reversal on the way back: bytes[3] of pixel 1 comes from mapped[6]. The fourth byte
    // of each mapped pixel is not read.
    for (int b = 0; b < 3; ++b) bytes[3 * i + b] = static_cast<char>(mapped[4 * i + 2 - b]);
  }
  return bytes;
}

std::string globalString(LuaSession& session, const char* name) {
  lua_getglobal(session.L, name);
  size_t length = 0;
  const char* text = lua_tolstring(session.L, -1, &length);
  // The length is passed on because pixel data holds zero bytes, and the copy is made before the
  // pop, after which Lua may collect the string. A global that is neither a string nor a number
  // gives an empty string.
  std::string value = text ? std::string(text, length) : std::string();
  lua_pop(session.L, 1);
  return value;
}

TEST_F(FilterEntry, ResultIsTheToneMappedSourceForOddSizes) {
  // The copies in and out must keep every byte in place whatever the row length.
  const std::pair<int, int> sizes[] = {{1, 1}, {3, 5}, {7, 2}, {101, 3}, {2, 9}, {301, 203}};
  // The rows are 3, 9, 21, 303, 6 and 903 bytes long, none a multiple of four, so a copy that pads
  // rows goes wrong from the second row on.
  for (auto [w, h] : sizes) {
    LuaSession session;
    // The i % w term ties the values to the column: for w = 3 the first bytes are 38, 76 and 111.
    ASSERT_EQ(
        session.run("local w, h = " + std::to_string(w) + ", " + std::to_string(h) +
                    "\nlocal bytes = {} for i = 1, w * h * 3 do bytes[i] = string.char((i * 37 + i % w) % 256) end"
                    "\nsource = host.frombytes(w, h, table.concat(bytes)) source:dpi(300) before = source:bytes()"),
        "");
    // Worked out from a copy taken before the call, so a filter that wrote to its source could not
    // alter the expectation too.
    const std::string expected = expectedResult(globalString(session, "before"), w, h);
    ASSERT_EQ(session.run("result = Quenta(source)"
                          "\nlocal rw, rh = result:size() assert(rw == " +
                          std::to_string(w) + " and rh == " + std::to_string(h) +
                          ", 'size')"
                          "\nassert(result:format() == 3 and result:dpi() == 300, 'format and dpi')"
                          "\nassert(source:bytes() == before, 'source changed')"
                          "\nafter = result:bytes()"),
              "")
        << w << "x" << h;
    // Compared inside EXPECT_TRUE, so a mismatch prints the size and not the bytes, which number
    // 183309 for 301 by 203.
    EXPECT_TRUE(globalString(session, "after") == expected) << w << "x" << h;
    EXPECT_EQ(session.replies, kSuccess);
    ASSERT_EQ(session.run("source, result = nil, nil"), "");
    expectNothingLeft(session);
  }
}

TEST_F(FilterEntry, EngineWithoutMemoryFailsOrGivesTheFullResult) {
  // Never OK with other bytes: a buffer the engine cannot do without fails the
  // call; one it can is worked around with the very same result.
  struct Case {
    EngineBuffer refused;
    const std::vector<std::string> replies;
    const char* why;
  } const cases[] = {
      {EngineBuffer::LumaPlane, kFail, "no grey plane: the engine cannot start"},
      {EngineBuffer::ToneSurface, kFail, "no tone surface: nothing to map through"},
      {EngineBuffer::ThresholdGrid, kFail, "no threshold grid: no local thresholds"},
      {EngineBuffer::TileScratch, kSuccess, "the tiles are then counted one by one: same bytes"},
      {EngineBuffer::LevelCounts, kSuccess, "the levels are then counted on the calling thread: same bytes"},
  };
  for (const auto& c : cases) {
    plugin_test::passHoldBack();  // each call's 10 goes out, however close to the last one
    LuaSession session;
    ASSERT_EQ(session.run("source = host.sample(420, 310) before = source:bytes()"), "");
    const std::string expected = expectedResult(globalString(session, "before"), 420, 310);
    // Armed only once the source and the expected bytes exist, so that the refusal meets nothing
    // but the filter's own run.
    plugin_test::refuseEngineBuffer(c.refused);
    // The error is kept and checked after clearRefusal: an ASSERT that failed in between would
    // leave the test with the buffer still refused, and TearDown does not lift that.
    const std::string error = session.run(
        "local r = {Quenta(source)} count, result = select('#', unpack(r)), r[1] after = result and result:bytes()");
    plugin_test::clearRefusal();
    EXPECT_EQ(error, "") << c.why;
    EXPECT_EQ(session.number("return count"), c.replies == kSuccess ? 1 : 0) << c.why;
    EXPECT_EQ(session.replies, c.replies) << c.why;
    if (c.replies == kSuccess) {
      EXPECT_TRUE(globalString(session, "after") == expected) << c.why << ": the result is the full mapping";
    }
    ASSERT_EQ(session.run("source, result = nil, nil"), "");
    expectNothingLeft(session);
  }
}

TEST_F(FilterEntry, ACancelDuringAFailedEngineRunCancelsThatCallOnly) {
  LuaSession session;
  // The hook runs inside the call, while the filter is sending its 10, so the cancel arrives after
  // the check made at the start of the call and before the engine's outcome is reported.
  session.onReply = [](LuaSession&, const std::string& reply) {
    if (reply == "Quenta:%10") signalCancel();
  };
  plugin_test::refuseEngineBuffer(EngineBuffer::ThresholdGrid);
  ASSERT_EQ(session.run("assert(select('#', Quenta(host.bitmap(8, 8))) == 0)"), "");
  plugin_test::clearRefusal();
  // Without the cancel this refusal would give 10, 90 and FAIL. A cancel therefore outranks the
  // engine's failure, and the 90 is left out.
  EXPECT_EQ(session.replies, (std::vector<std::string>{"Quenta:%10", "Quenta:FALSE"}));
  EXPECT_FALSE(cancelPending()) << "the run's own cancel is consumed by the run";
  // Left in place, the hook would cancel the second call at its 10 as well.
  session.onReply = nullptr;
  session.replies.clear();
  plugin_test::passHoldBack();
  ASSERT_EQ(session.run("assert(select('#', Quenta(host.bitmap(8, 8))) == 1)"), "") << "the next call is not cancelled";
  EXPECT_EQ(session.replies, kSuccess);
  expectNothingLeft(session);
}

TEST_F(FilterEntry, ABitmapPastTheSizeLimitFailsPlainly) {
  // An RGB bitmap too large for the engine is no unsupported format. Its size
  // fields are enlarged in place: such a bitmap could not be allocated here.
  for (const char* field : {"width", "height"}) {
    LuaSession session;
    ASSERT_EQ(session.run("big = host.bitmap(4, 4)"), "");
    lua_getglobal(session.L, "big");
    // The pointer outlives the pop because the global still holds the userdata.
    BitmapBuffer* big = static_cast<LBitmap*>(lua_touserdata(session.L, -1))->bitmap;
    lua_pop(session.L, 1);
    std::uint32_t& size = std::string(field) == "width" ? big->width : big->height;
    // This is 2147483648, one more than a signed 32-bit integer can hold. The storage is still
    // that of 4 by 4 pixels, so the filter has to refuse on the fields alone, before it touches a
    // row.
    size = 0x80000000u;
    ASSERT_EQ(session.run("count = select('#', Quenta(big))"), "");
    // Put back before the bitmap is collected, so that it is destroyed with the size it was built
    // with.
    size = 4;
    EXPECT_EQ(session.number("return count"), 0) << field;
    EXPECT_EQ(session.replies, std::vector<std::string>{"Quenta:FAIL"}) << field;
    ASSERT_EQ(session.run("big = nil"), "");
    expectNothingLeft(session);
  }
}

// A script whose CallBack starts the next call on each OK reply, run on a
// thread of `stackBytes`: the calls nest until one fails for want of stack.
struct Nesting {
  std::size_t stackBytes;
  double oks = 0, fails = 0;
  std::string error;
};

// Each OK reply starts the next call before the current one has returned, so all the calls of the
// chain are on the stack together. A FAIL starts nothing, which ends the chain and lets it unwind;
// the calls above have already sent their OK, so exactly one failure is expected. The session is
// made here, on the measured thread.
void runNested(Nesting* nesting) {
  LuaSession session;
  nesting->error = session.run(
      "oks, fails = 0, 0 local bitmap = host.bitmap(3, 2)"
      "\nfunction CallBack(reply)"
      "\n  if reply == 'Quenta:OK' then oks = oks + 1 Quenta(bitmap) end"
      "\n  if reply == 'Quenta:FAIL' then fails = fails + 1 end"
      "\nend"
      "\nQuenta(bitmap)");
  nesting->oks = session.number("return oks");
  nesting->fails = session.number("return fails");
}

#if defined(_WIN32)
DWORD WINAPI nestedThread(void* nesting) {
  runNested(static_cast<Nesting*>(nesting));
  return 0;
}
void runOnOwnStack(Nesting* nesting) {
  // Without the reservation flag the size would only set how much stack is committed at first, and
  // the thread would keep the larger default reserve of the program.
  HANDLE thread =
      CreateThread(nullptr, nesting->stackBytes, nestedThread, nesting, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  ASSERT_NE(thread, nullptr);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}
#else
void runOnOwnStack(Nesting* nesting) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, nesting->stackBytes), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* n) -> void* {
                  runNested(static_cast<Nesting*>(n));
                  return nullptr;
                },
                nesting),
            0);
  pthread_attr_destroy(&attributes);
  // The counts are written into the caller's object, so the thread must have ended before they are
  // read.
  pthread_join(thread, nullptr);
}
#endif

TEST_F(FilterEntry, NestedCallsFailBeforeTheStackRunsOut) {
  // 1 MiB overflowed at depth 187 before the interpreter's own limit (about
  // 198) could stop it; 512 KiB is a small host thread.
  for (std::size_t stackBytes : {std::size_t{1} << 20, std::size_t{512} << 10}) {
    Nesting nesting;
    nesting.stackBytes = stackBytes;
    runOnOwnStack(&nesting);
    EXPECT_EQ(nesting.error, "") << stackBytes;
    EXPECT_EQ(nesting.fails, 1) << "the deepest call fails, alone: " << stackBytes;
    // The lower bound catches a stack check that is too cautious: refusing the first nested call
    // would also give a single failure.
    EXPECT_GE(nesting.oks, 20) << "calls that fit still nest: " << stackBytes;
  }
}

#if defined(_WIN32)
TEST_F(FilterEntry, AMicrosoftThrowsObjectIsDestroyedOnceForEachCall) {
  // Its run-time would destroy it after the catch; left alone it leaks
  // whatever it holds, once for every failed call.
  LuaSession session;
  ASSERT_EQ(session.run("source = host.bitmap(5, 7)"), "");
  // The counter runs on through the whole program, so only its growth is compared.
  const long before = bitmap_test::microsoftThrownObjectsDestroyed();
  bitmap_test::failConstructionWith(bitmap_test::ConstructionFault::MicrosoftThrow);
  ASSERT_EQ(session.run("for i = 1, 20 do assert(select('#', Quenta(source)) == 0) end"), "");
  TearDown();
  EXPECT_EQ(bitmap_test::microsoftThrownObjectsDestroyed() - before, 20);
  // Twenty failed calls with three replies each: 10, 90 and FAIL.
  EXPECT_EQ(session.replies.size(), 60u);
  EXPECT_EQ(session.replies.back(), "Quenta:FAIL");
  ASSERT_EQ(session.run("source = nil"), "");
  expectNothingLeft(session);
}
#endif

// The bitmaps differ in size, so a result of 5 by 3 can only come from the second argument.
TEST_F(FilterEntry, FiltersTheLastArgumentAndReturnsOneResult) {
  LuaSession session;
  ASSERT_EQ(session.run("local a, b = host.bitmap(2, 2), host.bitmap(5, 3)"
                        "\nlocal count = select('#', Quenta(a, b)) assert(count == 1, count)"
                        "\nlocal w, h = Quenta(a, b):size() assert(w == 5 and h == 3)"),
            "");
}

TEST_F(FilterEntry, ArgumentErrorsRaiseAndSendNothing) {
  struct Case {
    const char* arguments;
    const char* error;
  } const cases[] = {
      {"42", "bad argument #1 to 'Quenta' (userdata expected, got number)"},
      {"'text'", "bad argument #1 to 'Quenta' (userdata expected, got string)"},
      {"{}", "bad argument #1 to 'Quenta' (userdata expected, got table)"},
      {"lightUserdata()", "bad argument #1 to 'Quenta' (userdata expected, got userdata)"},  // light is not full
      {"io.stdout", "bad argument #1 to 'Quenta' (LBitmap expected, got userdata)"},
      {"nil", "bad argument #1 to 'Quenta' (userdata expected, got nil)"},
      {"host.bitmap(2, 2), 7", "bad argument #2 to 'Quenta' (userdata expected, got number)"},  // the last one counts
      {"", "bad argument #1 to 'Quenta' (LBitmap expected, got no value)"},  // nothing given: no slot to read
  };
  for (const auto& c : cases) {
    LuaSession session;
    const std::string error = session.run(std::string("local r = Quenta(") + c.arguments + ") return r");
    // Searched for and not compared whole, since Lua puts the script position before the message.
    EXPECT_NE(error.find(c.error), std::string::npos) << c.arguments << ": " << error;
    // A wrong argument is the script's error: it is raised there and not reported as a FAIL reply.
    EXPECT_TRUE(session.replies.empty()) << c.arguments;
    expectNothingLeft(session);
  }
}

TEST_F(FilterEntry, UnsupportedBitmapsGetOneReplyAndNoResult) {
  const char* const bitmaps[] = {"host.nullBitmap()", "host.bitmap(4, 4, 1)", "host.bitmap(4, 4, 2)"};
  for (const char* bitmap : bitmaps) {
    LuaSession session;
    ASSERT_EQ(session.run(std::string("assert(select('#', Quenta(") + bitmap + ")) == 0)"), "");
    // No percentage comes before the reply, so the bitmap is turned down before any work is
    // announced.
    EXPECT_EQ(session.replies, std::vector<std::string>{"Quenta:FAIL - Only RGB images supported."}) << bitmap;
    expectNothingLeft(session);
  }
}

TEST_F(FilterEntry, SourceRowThatCannotBeLockedFails) {
  // The first, a middle and the last of the ten rows. The source is copied before the 10 is sent,
  // so FAIL stands alone in the replies.
  for (int row : {0, 4, 9}) {
    LuaSession session;
    const std::string script =
        "local b = host.bitmap(6, 10) b:failLock(" + std::to_string(row) + ") assert(select('#', Quenta(b)) == 0)";
    ASSERT_EQ(session.run(script), "");
    EXPECT_EQ(session.replies, std::vector<std::string>{"Quenta:FAIL"}) << row;
    expectNothingLeft(session);
  }
}

TEST_F(FilterEntry, ResultThatCannotBeBuiltFailsAndLeavesNothing) {
  struct Case {
    const char* why;
    void (*arm)();
  } const cases[] = {
#if defined(QUENTA_HAVE_KERNEL_CONTROLS)
    {"no global-heap block", [] { kernel_test::failGlobalAlloc(true); }},
#endif
    {"the constructor throws std::bad_alloc", [] { bitmap_test::failConstruction(true); }},
    {"the constructor throws an int", [] { bitmap_test::failConstructionWith(bitmap_test::ConstructionFault::Int); }},
    {"the constructor throws the host library's own error type",
     [] { bitmap_test::failConstructionWith(bitmap_test::ConstructionFault::HostError); }},
#if defined(_WIN32)
    {"the constructor raises what a Microsoft-built library's throw raises",
     [] { bitmap_test::failConstructionWith(bitmap_test::ConstructionFault::MicrosoftThrow); }},
#endif
    {"the first result row cannot be locked", [] { bitmap_test::failLockOfRow(0); }},
    {"the last result row cannot be locked", [] { bitmap_test::failLockOfRow(6); }},
  };
  for (const auto& c : cases) {
    LuaSession session;
    ASSERT_EQ(session.run("source = host.bitmap(5, 7)"), "");
    // Armed after the source has been made; earlier, the same fault could stop the source from
    // being built. By the time the result is built the engine has run, hence the 90 in the
    // expected replies.
    c.arm();
    ASSERT_EQ(session.run("assert(select('#', Quenta(source)) == 0)"), "") << c.why;
    TearDown();
    EXPECT_EQ(session.replies, kFail) << c.why;
    ASSERT_EQ(session.run("source = nil"), "");
    expectNothingLeft(session);
  }
}

TEST_F(FilterEntry, SourceDroppedDuringARepliesIsSafe) {
  // The script drops its only reference and collects while the filter runs.
  LuaSession session;
  // The callback collects at 10, at 90 and at OK. Its second collection frees what the first one
  // only finalised, so a filter still using a dropped bitmap would be reading released memory.
  ASSERT_EQ(session.run("function CallBack(t) replies = (replies or 0) + 1 collectgarbage() collectgarbage() end"
                        "\nlocal r = Quenta(host.sample(64, 48)) assert(r and replies == 3)"),
            "");
  expectNothingLeft(session);
}

// An allocator that refuses the n-th new block after it is armed.
struct FailingAllocator {
  // Zero or less means that nothing is refused.
  long countdown = -1;
  static void* allocate(void* data, void* block, size_t, size_t size) {
    auto* self = static_cast<FailingAllocator*>(data);
    // Lua frees a block by asking for size zero; that must succeed, so it is not counted.
    if (size == 0) {
      std::free(block);
      return nullptr;
    }
    // With a countdown of 3 two requests pass and the third is refused; the countdown is then 0,
    // so later requests succeed again. Growing an old block counts like asking for a new one, and
    // on refusal the old block is left as it was.
    if (self->countdown > 0 && --self->countdown == 0) return nullptr;
    return std::realloc(block, size);
  }
};

TEST_F(FilterEntry, MemoryErrorsAroundTheResultLeakNothing) {
  // The n-th allocation of the call fails. The first is the result's place,
  // made before any work: the call fails at once, with no progress reply.
  // Every later one falls in a reply, which is then lost while the result
  // stands, until the failure comes after the OK reply and the call is whole.
  bool replied = false;
  for (long n = 1; !replied; ++n) {
    ASSERT_LT(n, 500) << "the OK reply never came through";
    // Declared before the session so that it is destroyed after it: closing the Lua state still
    // frees its blocks through this allocator.
    FailingAllocator allocator;
    LuaSession session(FailingAllocator::allocate, &allocator);
    ASSERT_EQ(session.run("source = host.bitmap(3, 3) function go() result = Quenta(source) end"), "");
    // Called from here, so that the first allocation after arming is the call's.
    lua_getglobal(session.L, "go");
    allocator.countdown = n;
    const int status = lua_pcall(session.L, 0, 0, 0);
    // Disarmed at once, so that the checks below, which allocate in the same Lua state, cannot
    // meet the failure.
    allocator.countdown = -1;
    // A memory error inside a reply must not escape into the script, so even the calls that lose a
    // reply return normally.
    ASSERT_EQ(status, 0) << n << ": " << lua_tostring(session.L, -1);
    const bool pushed = session.number("return result and 1 or 0") == 1;
    if (n == 1) {
      EXPECT_FALSE(pushed) << "the result's place";
      EXPECT_EQ(session.replies, std::vector<std::string>{"Quenta:FAIL"});
    } else {
      EXPECT_TRUE(pushed) << n << ": a failure after the place is made never takes the result back";
      // A lost reply leaves the list shorter than kSuccess, so the loop goes on until the failure
      // falls after the last reply.
      replied = session.replies == kSuccess;
    }
    ASSERT_EQ(session.run("source, result = nil, nil"), "");
    expectNothingLeft(session);
  }
}

TEST_F(FilterEntry, CancelledBeforeTheCall) {
  LuaSession session;
  ASSERT_TRUE(signalCancel());
  ASSERT_EQ(session.run("assert(select('#', Quenta(host.bitmap(8, 8))) == 0)"), "");
  // The cancel is noticed before the first percentage, so not even the 10 is sent.
  EXPECT_EQ(session.replies, std::vector<std::string>{"Quenta:FALSE"});
  EXPECT_FALSE(cancelPending());
  expectNothingLeft(session);
}

TEST_F(FilterEntry, CancelledFromAnotherThreadWhileTheEngineRuns) {
  LuaSession session;
  session.onReply = [](LuaSession&, const std::string& reply) {
    // Joined inside the hook, so the signal is set before the filter goes on and the outcome does
    // not depend on timing.
    if (reply == "Quenta:%10") std::thread([] { signalCancel(); }).join();
  };
  ASSERT_EQ(session.run("assert(select('#', Quenta(host.bitmap(8, 8))) == 0)"), "");
  EXPECT_EQ(session.replies, (std::vector<std::string>{"Quenta:%10", "Quenta:FALSE"}));
  expectNothingLeft(session);
}

#if defined(_WIN32)
// Runs cancel_signaller.exe, built beside this test, for `pid`: its exit
// status, or -1 when it cannot be started.
int signalFromAnotherProcess(int pid) {
  const std::string program = besideThisProgram("cancel_signaller.exe");
  // The quotes keep a path with spaces in one piece; the signaller insists on exactly one
  // argument.
  std::string commandLine = "\"" + program + "\" " + std::to_string(pid);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process))
    return -1;
  WaitForSingleObject(process.hProcess, INFINITE);
  // Starts as a failure, so an exit status that cannot be read does not pass for a delivered
  // signal.
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}
#else
int signalFromAnotherProcess(int pid) {
  const pid_t child = fork();
  // The child leaves through _exit, so it neither runs the test program's exit handlers nor writes
  // out buffered output copied from the parent.
  if (child == 0) _exit(signalCancelOf(pid) ? 0 : 1);
  int status = -1;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

TEST_F(FilterEntry, CancelledFromAnotherProcessWhileTheEngineRuns) {
  LuaSession session;
  session.onReply = [](LuaSession&, const std::string& reply) {
    if (reply == "Quenta:%10") {
      // A failed ASSERT here leaves only the hook; the filter then runs on uncancelled and the
      // reply check below fails too.
      ASSERT_EQ(signalFromAnotherProcess(_getpid()), 0);
    }
  };
  ASSERT_EQ(session.run("assert(select('#', Quenta(host.bitmap(8, 8))) == 0)"), "");
  EXPECT_EQ(session.replies, (std::vector<std::string>{"Quenta:%10", "Quenta:FALSE"}));
}

TEST_F(FilterEntry, PushRecordsAtDebugOnly) {
  host_log::startCapture();
  for (const char* level : {"debug", "error"}) {
    // Discards what was recorded before this round, so that only its own records are counted.
    host_log::takeCaptured();
    host_log::setLevel(level);
    LuaSession session;
    ASSERT_EQ(session.run("result = Quenta(host.bitmap(7, 3))"), "");
    const auto records = host_log::takeCaptured();
    if (std::string(level) == "error") {
      EXPECT_TRUE(records.empty());
      continue;
    }
    ASSERT_EQ(records.size(), 3u);
    // The lines of LBitmap.h that the records carry: moving those log statements in the header
    // breaks this test.
    const int lines[] = {416, 417, 418};
    const char* const starts[] = {"pushBitmap : ", "pushBitmap image : ", "pushBitmap image w,h: "};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(records[i].level, 10000);
      EXPECT_EQ(records[i].file, "LBitmap.h");
      EXPECT_EQ(records[i].line, lines[i]);
      // Searching backwards from position 0 can match only at the very start, so this tests a
      // prefix and leaves the rest of the text open.
      EXPECT_EQ(records[i].text.rfind(starts[i], 0), 0u) << records[i].text;
    }
    EXPECT_EQ(records[2].text, "pushBitmap image w,h: 7 3");
  }
  // Capture and level belong to the logger and not to the session, so they are reset for the tests
  // that follow.
  host_log::stopCapture();
  host_log::setLevel("off");
}

TEST_F(FilterEntry, RegisteringTwiceBindsAgainAndAnnouncesTwice) {
  LuaSession session;
  // Capturing starts after the session is built, so only the two calls below can add to the text.
  testing::internal::CaptureStdout();
  registerFilter(session.L);
  registerFilter(session.L);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "registered - Quenta plug-in\nregistered - Quenta plug-in\n");
  lua_getglobal(session.L, "Quenta");
  EXPECT_EQ(lua_tocfunction(session.L, -1), filterEntry);
}

}  // namespace
