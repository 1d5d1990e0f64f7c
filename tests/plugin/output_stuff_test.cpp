// The reply channel, the error reporter and the cancel test of the shared header.
#include "OutputStuff.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "host/cancel_event.h"
#include "hostkit/common_logger.h"
#include "tests/plugin/lua_session.h"

namespace {

// `result` is the length the whole join would have, `lengthAfter` what the buffer really holds, so
// they differ exactly when text was cut.
struct AppendCase {
  const char* why;
  std::string before;
  std::string text;
  std::size_t result;
  std::size_t lengthAfter;
};

// With 1990 characters in the buffer and 10 more to add, the return value is 2000 but only 1999
// characters and the terminator are kept. A caller can thus detect a cut by a result of at least
// kTextBufferSize.
TEST(AppendText, BehavesAsStrlcatForTwoThousandBytes) {
  const AppendCase cases[] = {
      {"plain join", "Quenta", ":OK", 9, 9},
      {"empty text rewrites the terminator", "ab", "", 2, 2},
      {"empty buffer", "", "abc", 3, 3},
      {"exactly fills 1999 characters", std::string(1990, 'a'), std::string(9, 'b'), 1999, 1999},
      {"one too many is cut", std::string(1990, 'a'), std::string(10, 'b'), 2000, 1999},
      {"long text reports its full length", std::string(10, 'a'), std::string(5000, 'b'), 5010, 1999},
      {"already full buffer takes nothing", std::string(1999, 'a'), "x", 2000, 1999},
  };
  for (const auto& c : cases) {
    char buffer[kTextBufferSize];
    // The extra byte is the terminator. The rest of the buffer stays uninitialised, so appendText
    // has to find the end by it.
    std::memcpy(buffer, c.before.c_str(), c.before.size() + 1);
    EXPECT_EQ(appendText(buffer, c.text.c_str()), c.result) << c.why;
    EXPECT_EQ(std::strlen(buffer), c.lengthAfter) << c.why;
    EXPECT_EQ(std::string(buffer), (c.before + c.text).substr(0, c.lengthAfter)) << c.why;
  }
}

// Without a terminator the existing length counts as the full buffer size, so the result is that
// size plus 3, and not even a terminator may be written.
TEST(AppendText, UnterminatedBufferIsLeftAlone) {
  char buffer[kTextBufferSize];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(appendText(buffer, "abc"), kTextBufferSize + 3);
  EXPECT_EQ(buffer[kTextBufferSize - 1], 'x');
}

class Diagnostics : public ::testing::Test {
 protected:
  void SetUp() override {
    host_log::startCapture();
    // Drops what is already captured, so that each test counts only its own records.
    host_log::takeCaptured();
  }
  void TearDown() override {
    host_log::stopCapture();
    host_log::setLevel("off");
  }
};

// The chunk puts 10 characters before the text and 2 after it. Length 1988 gives 1998 after the
// first append and 2000 after the second, one too many, hence one report. Length 1990 reaches 2000
// in the first append already, so both report. A cut chunk lacks its closing bracket and cannot
// compile, which is why no reply arrives.
TEST_F(Diagnostics, ReplyLengthsAroundTheChunkLimit) {
  struct Case {
    const char* why;
    std::size_t length;
    bool arrives;
    int reports;
  } const cases[] = {
      {"longest text that fits with the 12 characters of the chunk", 1987, true, 0},
      {"one more: the closing quote and bracket are cut", 1988, false, 1},
      {"two more: still only the second append is cut", 1989, false, 1},
      {"three more: both appends are cut", 1990, false, 2},
  };
  // Reports leave log records only when the level lets errors through, and the record count is
  // checked below.
  host_log::setLevel("error");
  for (const auto& c : cases) {
    LuaSession session;
    const std::string text(c.length, 'r');
    const int top = lua_gettop(session.L);
    testing::internal::CaptureStderr();
    sendCallBack(session.L, text.c_str());
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(lua_gettop(session.L), top) << c.why;
    EXPECT_EQ(session.replies.size(), c.arrives ? 1u : 0u) << c.why;
    if (c.arrives) {
      EXPECT_EQ(session.replies[0], text) << c.why;
    }
    std::string expected;
    for (int i = 0; i < c.reports; ++i) expected += "Error:String too long\n";
    // The exact match also demands that the chunk which then fails to compile adds no message of
    // its own.
    EXPECT_EQ(errors, expected) << c.why;
    EXPECT_EQ(host_log::takeCaptured().size(), static_cast<std::size_t>(c.reports)) << c.why;
  }
}

TEST(SendCallBack, KeepsTheStackWhateverCallBackDoes) {
  LuaSession session;
  const char* const scripts[] = {
      "function CallBack(t) return 1, 2, 3, t end",      // several results
      "function CallBack(t) error('script fault') end",  // raises
      "CallBack = nil",                                  // no CallBack at all
      "CallBack = 42",                                   // not callable
  };
  for (const char* script : scripts) {
    ASSERT_EQ(session.run(script), "");
    // The 7 is a marker: the depth check alone would miss a call that pops the caller's value and
    // leaves another in its place.
    lua_pushinteger(session.L, 7);
    const int top = lua_gettop(session.L);
    sendCallBack(session.L, "Quenta:%10");
    EXPECT_EQ(lua_gettop(session.L), top) << script;
    EXPECT_EQ(lua_tointeger(session.L, -1), 7) << script;
    lua_settop(session.L, 0);
  }
}

// The script stores the text before it raises, and raises only while `seen` holds one entry. A
// count of 2 therefore shows that the first call reached the function and the second ran normally
// after the error.
TEST(SendCallBack, AFailingCallBackLosesOnlyThatReply) {
  LuaSession session;
  ASSERT_EQ(session.run("seen = {} function CallBack(t) seen[#seen + 1] = t if #seen == 1 then error('x') end end"),
            "");
  sendCallBack(session.L, "first");
  sendCallBack(session.L, "second");
  EXPECT_EQ(session.number("return #seen"), 2);
  EXPECT_EQ(session.run("assert(seen[2] == 'second')"), "");
}

TEST(StatusReplies, TextsBeginWithTheGlobalName) {
  struct Case {
    void (*send)(lua_State*);
    const char* text;
  } const cases[] = {
      {reportOK, "Quenta:OK"},
      {reportFail, "Quenta:FAIL"},
      {reportFalse, "Quenta:FALSE"},
      {reportUnsupportedFormat, "Quenta:FAIL - Only RGB images supported."},
  };
  for (const auto& c : cases) {
    // A fresh session for each case, so that exactly one reply can be expected.
    LuaSession session;
    c.send(session.L);
    ASSERT_EQ(session.replies.size(), 1u);
    EXPECT_EQ(session.replies[0], c.text);
  }
}

// The line on standard error and the pause come at every level, even "off"; the level decides only
// whether a log record is made.
TEST_F(Diagnostics, ReportErrorWritesTheLineTheRecordAndPauses) {
  struct Case {
    const char* level;
    const char* message;
    bool recorded;
  } const cases[] = {
      {"error", "String too long", true},
      {"debug", "##err_argumrnt_not_LBitmap##", true},  // debug on includes error
      {"off", "String too long", false},
      {"error", "", true},  // an empty message still gives "Error:"
  };
  for (const auto& c : cases) {
    host_log::setLevel(c.level);
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    reportError(c.message);
    const auto paused = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("Error:") + c.message + "\n");
    // Only a lower bound is checked, since a busy machine can stretch a pause.
    EXPECT_GE(paused, std::chrono::milliseconds(450)) << "the pause follows every report";
    const auto records = host_log::takeCaptured();
    // Must stop the test on a mismatch, because records[0] is read next. The count also relies on
    // takeCaptured having emptied the list in the round before.
    ASSERT_EQ(records.size(), c.recorded ? 1u : 0u) << c.level;
    if (c.recorded) {
      EXPECT_EQ(records[0].level, 40000);
      EXPECT_EQ(records[0].text, std::string("Error:") + c.message);
      EXPECT_EQ(records[0].file, "OutputStuff.h");
      // The record carries its position in the header, so an edit above that place in
      // OutputStuff.h changes the number expected below.
      EXPECT_EQ(records[0].line, 55);
    }
  }
}

// Canceled() both reads and resets the event: one signal gives true once, then false. This must
// hold at every log level, as the level may affect only the record.
TEST_F(Diagnostics, OneSignalCancelsOneTestAndIsRecordedAtDebug) {
  ASSERT_TRUE(createCancelEvent());
  for (const char* level : {"debug", "error", "off"}) {
    host_log::setLevel(level);
    EXPECT_FALSE(Canceled()) << "nothing signalled yet";
    ASSERT_TRUE(signalCancel());
    EXPECT_TRUE(Canceled());
    EXPECT_FALSE(Canceled()) << "the first test consumed the signal";
    EXPECT_FALSE(cancelPending());
    const auto records = host_log::takeCaptured();
    if (std::string(level) == "debug") {
      // Canceled() ran three times in this round but leaves one record, so only the call that
      // finds a signal may log.
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].level, 10000);
      EXPECT_EQ(records[0].text, "Canceled() :" + cancelEventName(_getpid()));
      EXPECT_EQ(records[0].file, "OutputStuff.h");
      EXPECT_EQ(records[0].line, 278);
    } else {
      EXPECT_TRUE(records.empty()) << level;
    }
  }
}

}  // namespace
