// Progress points: which steps report, what they report, the hold-back of
// repeated values, and cancellation seen through them.
#include "plugin/progress.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "OutputStuff.h"
#include "host/cancel_event.h"
#include "tests/plugin/lua_session.h"
#include "tests/plugin/test_seams.h"

namespace {

using boost::posix_time::ptime;
using boost::posix_time::seconds;

ptime fakeNow;
ptime fakeClock() { return fakeNow; }

class Progress : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(createCancelEvent());
    while (Canceled()) {  // a signal left by an earlier test
    }
    fakeNow = ptime(boost::gregorian::date(2026, 1, 1));
    plugin_test::setProgressClock(fakeClock);
    plugin_test::passHoldBack();  // past what an earlier test sent
  }
  void TearDown() override { plugin_test::setProgressClock(nullptr); }
  ProgressState start() { return startProgress(session.L, "Quenta", 0, 100); }

  LuaSession session;
};

struct Step {
  int percent;
  bool answer;
  std::int32_t lastReported;
  std::int32_t lastChecked;
};

TEST_F(Progress, StepSequences) {
  struct Case {
    const char* why;
    std::vector<Step> steps;
    std::vector<std::string> replies;
  } const cases[] = {
      {"the filter's two steps", {{10, true, 10, 10}, {90, true, 90, 90}}, {"Quenta:%10", "Quenta:%90"}},
      {"steps under ten points only test for cancellation",
       {{10, true, 10, 10}, {15, true, 10, 15}, {19, true, 10, 19}, {15, true, 10, 19}, {20, true, 20, 20}},
       {"Quenta:%10", "Quenta:%20"}},
      {"steps at or below the last check do nothing",
       {{30, true, 30, 30}, {5, true, 30, 30}, {30, true, 30, 30}},
       {"Quenta:%30"}},
      {"double quotient then truncation",
       {{29, true, 29, 29}, {57, true, 57, 57}, {58, true, 57, 58}, {68, true, 68, 68}},
       {"Quenta:%28", "Quenta:%56", "Quenta:%68"}},  // 0.68 * 100 lands just above 68
  };
  for (const auto& c : cases) {
    plugin_test::passHoldBack();
    session.replies.clear();
    ProgressState state = start();
    for (const Step& step : c.steps) {
      EXPECT_EQ(progressStep(&state, step.percent), step.answer) << c.why << " at " << step.percent;
      EXPECT_EQ(state.lastReported, step.lastReported) << c.why << " at " << step.percent;
      EXPECT_EQ(state.lastChecked, step.lastChecked) << c.why << " at " << step.percent;
    }
    EXPECT_EQ(session.replies, c.replies) << c.why;
  }
}

TEST_F(Progress, ValuesFollowTheRange) {
  struct Case {
    std::int32_t start, end;
    int percent;
    const char* reply;
  } const cases[] = {
      {0, 100, 29, "Quenta:%28"},                                     // 0.29 * 100 is just below 29
      {0, 100, 57, "Quenta:%56"},                                     // and 0.57 * 100 just below 57
      {0, 100, 58, "Quenta:%57"},                                     // and 0.58 * 100 just below 58
      {0, 100, 10, "Quenta:%10"},                                     // the filter's own steps come out whole
      {0, 100, 90, "Quenta:%90"},        {100, 0, 50, "Quenta:%50"},  // a falling range
      {-50, 50, 10, "Quenta:%-40"},                                   // negative values carry a minus sign
      {1000, 2000, 100, "Quenta:%2000"},
  };
  for (const auto& c : cases) {
    session.replies.clear();
    ProgressState state = startProgress(session.L, "Quenta", c.start, c.end);
    ASSERT_TRUE(progressStep(&state, c.percent));
    EXPECT_EQ(session.replies, std::vector<std::string>{c.reply});
  }
}

TEST_F(Progress, RepeatsAreHeldBackForTenSeconds) {
  // Each report is checked as it is made: a hold-back of 9 s would send the
  // third and hold the fourth, and leave the same replies in the end.
  struct Report {
    std::int64_t advanceMicroseconds;  // the clock before the report
    int value;
    bool sent;
    const char* why;
  } const reports[] = {
      {0, 10, true, "the first value goes out"},
      {0, 10, false, "the same value at the same instant is held back"},
      {9000000, 10, false, "9 whole seconds: still held back"},
      {999999, 10, false, "just short of 10 seconds: held back, whole seconds count"},
      {1, 10, true, "10 seconds: goes out again"},
      {0, 20, true, "a new value goes out at once"},
      {-60000000, 20, false, "a clock that went back holds it too"},
  };
  std::size_t sent = 0;
  for (const Report& r : reports) {
    fakeNow += boost::posix_time::microseconds(r.advanceMicroseconds);
    EXPECT_TRUE(reportProgress(session.L, "Quenta", r.value)) << r.why;
    sent += r.sent ? 1 : 0;
    ASSERT_EQ(session.replies.size(), sent) << r.why;
    if (r.sent) {
      EXPECT_EQ(session.replies.back(), "Quenta:%" + std::to_string(r.value)) << r.why;
    }
  }
}

TEST_F(Progress, CancellationIsSeenOnceAndSendsNothing) {
  ProgressState state = start();
  ASSERT_TRUE(signalCancel());
  EXPECT_FALSE(progressStep(&state, 10));
  EXPECT_FALSE(state.keepGoing);
  EXPECT_TRUE(session.replies.empty());
  EXPECT_FALSE(cancelPending()) << "the step resets the event";
  ASSERT_TRUE(signalCancel());
  EXPECT_FALSE(progressStep(&state, 15)) << "a checking step sees it too";
  EXPECT_TRUE(progressStep(&state, 19));
  EXPECT_TRUE(state.keepGoing);
  EXPECT_TRUE(session.replies.empty()) << "10 was never sent";
}

TEST_F(Progress, HoldBackSpansFilterCalls) {
  // A call cancelled at 90 leaves 10 as the last value sent; the next call's
  // 10 then waits, unless ten seconds have passed.
  session.onReply = [](LuaSession&, const std::string& reply) {
    if (reply == "Quenta:%10") signalCancel();
  };
  ASSERT_EQ(session.run("assert(Quenta(host.bitmap(4, 4)) == nil)"), "");
  session.onReply = nullptr;
  ASSERT_EQ(session.run("assert(Quenta(host.bitmap(4, 4)))"), "");
  // That complete call left 90, so the next 10 goes out at once.
  session.onReply = [](LuaSession&, const std::string& reply) {
    if (reply == "Quenta:%10") signalCancel();
  };
  ASSERT_EQ(session.run("assert(Quenta(host.bitmap(4, 4)) == nil)"), "");
  EXPECT_EQ(session.replies, (std::vector<std::string>{"Quenta:%10", "Quenta:FALSE",  // first call
                                                       "Quenta:%90", "Quenta:OK",     // 10 held back
                                                       "Quenta:%10", "Quenta:FALSE"}));
}

}  // namespace
