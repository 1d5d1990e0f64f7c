// The whole call when the system refuses new threads, at every point of the
// run: the same replies and the same bytes as with every thread granted, and
// the process goes on. Runs with refuse_threads preloaded (LD_PRELOAD).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/thread_count.h"
#include "host/cancel_event.h"
#include "lua_session.h"

namespace {

using RefuseFunction = void (*)(int);
using CountFunction = int (*)();

const std::vector<std::string> kSuccess = {"Quenta:%10", "Quenta:%90", "Quenta:OK"};

// The sample page at its full size: shares big enough that every worker of a
// pass is usually tried before the first ones run out of rows.
const char kSource[] = "source = host.sample(1200, 900)";

struct RefusalCase {
  int granted;  // threads granted before every later one is refused
  const char* why;
};

TEST(ThreadRefusal, TheCallGivesTheSameBytesWithFewerThreads) {
  const auto refuseThreadsAfter = reinterpret_cast<RefuseFunction>(dlsym(RTLD_DEFAULT, "refuseThreadsAfter"));
  const auto refusedThreads = reinterpret_cast<CountFunction>(dlsym(RTLD_DEFAULT, "refusedThreads"));
  ASSERT_TRUE(refuseThreadsAfter && refusedThreads) << "run with LD_PRELOAD=librefuse_threads.so";
  ASSERT_TRUE(createCancelEvent());
  LuaSession session;
  ASSERT_EQ(session.run(kSource), "");
  ASSERT_EQ(session.run("normal = Quenta(source):bytes()"), "");
  ASSERT_EQ(session.replies, kSuccess);
  const int workers = processThreadCount() - 1;  // per run; the calling thread is the last member

  const RefusalCase cases[] = {
      {0, "no worker starts: the calling thread runs every share of every step"},
      {1, "one worker starts, then the calling thread and it share the rest"},
      {workers / 2, "half the workers"},
      {workers - 1, "all workers but the last"},
  };
  for (const RefusalCase& c : cases) {
    session.replies.clear();
    const int refusedBefore = refusedThreads();
    refuseThreadsAfter(c.granted);
    const std::string error = session.run("assert(Quenta(source):bytes() == normal, 'other bytes')");
    refuseThreadsAfter(-1);
    EXPECT_EQ(error, "") << c.why;
    EXPECT_EQ(session.replies, kSuccess) << c.why;
    // Later refusals depend on timing: workers that start early may run every
    // share before the next creation is tried. The first creation always is.
    if (workers > 0 && c.granted == 0) {
      EXPECT_GT(refusedThreads(), refusedBefore) << "nothing was refused: " << c.why;
    }
  }
}

}  // namespace
