// The control-group memory reader against made-up /proc and /sys trees.
#include "cli/memory_limit.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

namespace {

namespace fs = std::filesystem;
// Builds a throwaway directory that stands in for the file system root and checks how many bytes
// controlGroupMemoryLeft finds available in it. A test names its group in proc/self/cgroup, then
// writes limit, usage and cache files below sys/fs/cgroup. Files from earlier steps stay until
// overwritten, so the order of the writes matters.
constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kMiB = 1 << 20;

struct FakeRoot : ::testing::Test {
  fs::path root;
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quenta-cgroup-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern;
  }
  void TearDown() override { fs::remove_all(root); }
  void write(const std::string& path, const std::string& text) {
    const fs::path file = root / path;
    fs::create_directories(file.parent_path());
    // The unnamed stream closes at the end of the statement, so left() sees the whole text; an
    // existing file is replaced.
    std::ofstream(file) << text;
  }
  std::uint64_t left() { return controlGroupMemoryLeft(root.string()); }
};

TEST_F(FakeRoot, NoGroupsOrNoLimitsLeaveNoLimit) {
  EXPECT_EQ(left(), kNone);
  write("proc/self/cgroup", "0::/\n");
  write("sys/fs/cgroup/memory.current", "1000\n");  // the v2 root has no memory.max
  EXPECT_EQ(left(), kNone);
  write("proc/self/cgroup", "4:memory:/\n");
  // 2^63 - 4096, which v1 shows for an unset limit with 4 KiB pages: a number that must still
  // count as none.
  write("sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n");
  write("sys/fs/cgroup/memory/memory.usage_in_bytes", "1000\n");
  EXPECT_EQ(left(), kNone);
}

TEST_F(FakeRoot, TheTightestGroupAboveCountsLessItsReclaimableCache) {
  // A Slurm-like v2 tree: the job's limit over a step that sets none ("max").
  write("proc/self/cgroup", "0::/job_7/step_0\n");
  write("sys/fs/cgroup/job_7/memory.max", std::to_string(4096 * kMiB) + "\n");
  write("sys/fs/cgroup/job_7/memory.current", std::to_string(1500 * kMiB) + "\n");
  write("sys/fs/cgroup/job_7/memory.stat", "anon 1\ninactive_file " + std::to_string(500 * kMiB) + "\n");
  write("sys/fs/cgroup/job_7/step_0/memory.max", "max\n");
  write("sys/fs/cgroup/job_7/step_0/memory.current", "5\n");
  // Reclaimable cache is not counted as used: 4096 - (1500 - 500) = 3096 MiB.
  EXPECT_EQ(left(), 3096 * kMiB);
  write("sys/fs/cgroup/job_7/step_0/memory.max", std::to_string(2048 * kMiB) + "\n");
  // Now the step is tighter than its parent's 3096 MiB, and having no memory.stat it gets no cache
  // back.
  EXPECT_EQ(left(), 2048 * kMiB - 5);
}

TEST_F(FakeRoot, AContainersV1GroupIsItsMountWhenItsPathIsNotThere) {
  write("proc/self/cgroup", "5:cpu,cpuacct:/kubepods/pod1/c1\n4:memory:/kubepods/pod1/c1\n");
  write("sys/fs/cgroup/memory/memory.limit_in_bytes", std::to_string(16384 * kMiB) + "\n");
  write("sys/fs/cgroup/memory/memory.usage_in_bytes", std::to_string(20000 * kMiB) + "\n");
  write("sys/fs/cgroup/memory/memory.stat", "cache 9\ntotal_inactive_file " + std::to_string(4000 * kMiB) + "\n");
  // Usage alone exceeds the limit, but 20000 - 4000 = 16000 MiB leaves 384 of 16384.
  EXPECT_EQ(left(), 384 * kMiB);
  write("sys/fs/cgroup/memory/memory.stat", "");  // over its limit: nothing left, never a wrapped count
  EXPECT_EQ(left(), 0u);
}

}  // namespace
