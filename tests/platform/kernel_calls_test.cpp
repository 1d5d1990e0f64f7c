// The kernel calls the plug-in and the host make, with Windows' meaning. The
// same cases run against the real kernel in the Windows build and against our
// layer (platform/kernel_posix.cpp) on Linux, so the layer cannot drift from
// the reference.
#include "platform/kernel.h"

#include <gtest/gtest.h>

#include <string>

#if !defined(_WIN32)
#  include <sys/wait.h>
#  include <unistd.h>
#  include <atomic>
#  include <csignal>
#  include <cstdlib>
#  include <fstream>
#  include <new>

#  include "platform/event_cleanup.h"

// The n-th allocation after arming fails, whoever makes it: this program's
// operator new stands in for the C++ library's in our kernel layer too.
std::atomic<long> allocationsBeforeFailure{-1};

// Replacements are made of malloc and free; GCC would see a mismatch in that.
#  if defined(__GNUC__) && !defined(__clang__)
#    pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#  endif
void* operator new(std::size_t bytes) {
  if (allocationsBeforeFailure.load() >= 0 && allocationsBeforeFailure.fetch_sub(1) == 0) throw std::bad_alloc();
  if (void* block = std::malloc(bytes ? bytes : 1)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
#endif

namespace {

std::string eventName(const char* what) { return "Local\\QuentaKernelTest." + std::to_string(_getpid()) + "." + what; }

TEST(NamedEvent, ManualResetEventSharedByName) {
  const std::string name = eventName("manual");
  HANDLE created = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
  ASSERT_NE(created, nullptr);
  HANDLE opened = OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str());
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(WaitForSingleObject(created, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(opened));
  // Manual reset: looking does not consume the signal, through either handle.
  EXPECT_EQ(WaitForSingleObject(created, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(created));
  EXPECT_EQ(WaitForSingleObject(opened, 10), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(opened));
  EXPECT_TRUE(CloseHandle(created));
}

TEST(NamedEvent, AutoResetEventIsConsumedByAWait) {
  HANDLE event = CreateEventA(nullptr, FALSE, TRUE, eventName("auto").c_str());
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(event);
}

TEST(NamedEvent, CreatingAnExistingNameOpensIt) {
  const std::string name = eventName("twice");
  HANDLE first = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
  ASSERT_NE(first, nullptr);
  HANDLE second = CreateEventA(nullptr, TRUE, TRUE, name.c_str());  // the initial state is the first's
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT);
  CloseHandle(second);
  CloseHandle(first);
}

TEST(NamedEvent, GoesWithItsLastHandle) {
  const std::string name = eventName("gone");
  EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  HANDLE event = CreateEventA(nullptr, TRUE, TRUE, name.c_str());
  ASSERT_NE(event, nullptr);
  CloseHandle(event);
  EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str()), nullptr);
}

TEST(NamedEvent, LocalPrefixNamesTheSessionsOwnNamespace) {
  // In a user's session "Local\X" and "X" are one object.
  const std::string bare = "QuentaKernelTest." + std::to_string(_getpid()) + ".bare";
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, ("Local\\" + bare).c_str());
  ASSERT_NE(event, nullptr);
  HANDLE same = OpenEventA(EVENT_ALL_ACCESS, FALSE, bare.c_str());
  ASSERT_NE(same, nullptr);
  SetEvent(same);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  CloseHandle(same);
  CloseHandle(event);
}

TEST(NamedEvent, AHandleCanDoOnlyWhatItWasOpenedFor) {
  const std::string name = eventName("access");
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
  ASSERT_NE(event, nullptr);
  HANDLE waitOnly = OpenEventA(SYNCHRONIZE, FALSE, name.c_str());
  HANDLE modifyOnly = OpenEventA(EVENT_MODIFY_STATE, FALSE, name.c_str());
  ASSERT_NE(waitOnly, nullptr);
  ASSERT_NE(modifyOnly, nullptr);
  EXPECT_FALSE(SetEvent(waitOnly));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(ResetEvent(waitOnly));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(WaitForSingleObject(modifyOnly, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(SetEvent(modifyOnly));
  EXPECT_EQ(WaitForSingleObject(waitOnly, 0), WAIT_OBJECT_0);
  CloseHandle(modifyOnly);
  CloseHandle(waitOnly);
  CloseHandle(event);
}

TEST(NamedEvent, NullHandleIsInvalid) {
  EXPECT_FALSE(SetEvent(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(CloseHandle(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
}

TEST(GlobalHeap, FixedBlocksAreZeroedOnRequestAndFreedToNull) {
  for (SIZE_T bytes : {SIZE_T{0}, SIZE_T{1}, SIZE_T{4096}}) {
    auto* block = static_cast<unsigned char*>(GlobalAlloc(GMEM_ZEROINIT, bytes));
    ASSERT_NE(block, nullptr) << bytes;  // a zero-byte request still gives a block
    for (SIZE_T i = 0; i < bytes; ++i) ASSERT_EQ(block[i], 0) << i;
    EXPECT_EQ(GlobalFree(block), nullptr);
  }
  EXPECT_EQ(GlobalFree(nullptr), nullptr);
}

#if !defined(_WIN32)
// A child that makes `prefix` + its id and is killed before it can close it;
// its id, once it has ended.
int childKilledWithItsEvent(const std::string& prefix) {
  const pid_t child = fork();
  if (child == 0) {
    const bool made = CreateEventA(nullptr, TRUE, FALSE, (prefix + std::to_string(getpid())).c_str()) != nullptr;
    if (made) raise(SIGKILL);
    _exit(1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFSIGNALED(status) ? child : -1;
}

bool eventExists(const std::string& name) {
  HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, name.c_str());
  if (event) CloseHandle(event);
  return event != nullptr;
}

// Mappings of this process whose file name contains `part`.
int mappingsOf(const std::string& part) {
  std::ifstream maps("/proc/self/maps");
  int count = 0;
  for (std::string line; std::getline(maps, line);) count += line.find(part) != std::string::npos ? 1 : 0;
  return count;
}

TEST(NamedEvent, NoMemoryForAHandleOrItsNameFailsCleanly) {
  const std::string name = eventName("memory");
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
  ASSERT_NE(event, nullptr);
  const std::string object = name.substr(name.find('\\') + 1);
  ASSERT_EQ(mappingsOf(object), 1);
  // Each allocation of an open fails in turn, until the open needs no more.
  for (long n = 0;; ++n) {
    allocationsBeforeFailure.store(n);
    HANDLE opened = OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str());
    const bool reached = allocationsBeforeFailure.exchange(-1) < 0;
    if (!reached) {
      ASSERT_NE(opened, nullptr);
      CloseHandle(opened);
      break;
    }
    EXPECT_EQ(opened, nullptr) << "allocation " << n;
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY) << "allocation " << n;
    EXPECT_EQ(mappingsOf(object), 1) << "nothing left mapped after allocation " << n << " failed";
    ASSERT_LT(n, 20);
  }
  const std::string fresh = eventName("memory.new");
  allocationsBeforeFailure.store(0);
  HANDLE created = CreateEventA(nullptr, TRUE, FALSE, fresh.c_str());
  allocationsBeforeFailure.store(-1);
  EXPECT_EQ(created, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, fresh.c_str()), nullptr) << "nothing was created";
  CloseHandle(event);
}

TEST(NamedEvent, EventsOfKilledProcessesAreRemovedByPrefix) {
  const std::string prefix = eventName("owner_");
  const int killed = childKilledWithItsEvent(prefix);
  ASSERT_GT(killed, 0);
  const struct {
    std::string name;
    bool kept;
    const char* why;
  } cases[] = {
      {prefix + std::to_string(killed), false, "its process was killed"},
      {prefix + std::to_string(_getpid()), true, "its process lives"},
      {prefix + std::to_string(killed) + "x", true, "not a process id after the prefix"},
      {prefix, true, "nothing after the prefix"},
  };
  HANDLE kept[4] = {};
  for (int i = 1; i < 4; ++i) kept[i] = CreateEventA(nullptr, TRUE, FALSE, cases[i].name.c_str());
  ASSERT_TRUE(eventExists(cases[0].name)) << "a killed process leaves its event";
  RemoveEventsOfEndedProcesses(prefix.c_str());
  for (const auto& c : cases) EXPECT_EQ(eventExists(c.name), c.kept) << c.why;
  for (HANDLE event : kept) {
    if (event) CloseHandle(event);
  }
}
#endif

}  // namespace
