// Temporaries of outputs: the named kind that file systems without unnamed
// files get (the command's tests see only the unnamed kind on this machine's
// file systems), putting either kind in place, and which named ones a later
// writer may remove.
#include "imagefiles/temporary_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>

#include "imagefiles/stale_temporaries.h"

namespace {

namespace fs = std::filesystem;

struct OutputTemporary : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quenta-temporary-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string at(const std::string& name) const { return (dir / name).string(); }
  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir)) found.insert(entry.path().filename().string());
    return found;
  }
  void write(const std::string& name, const std::string& text) const { std::ofstream(at(name)) << text; }
  static std::string read(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

// What a writer does with the path it is given.
void fill(const TemporaryFile& temporary, const std::string& text) { std::ofstream(temporary.path) << text; }

mode_t modeOf(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

TEST_F(OutputTemporary, ANamedTemporaryIsHiddenPrivateAndRenamedWithTheUsualMode) {
  const mode_t mask = umask(022);
  TemporaryFile temporary;
  std::string error;
  ASSERT_TRUE(createNamedTemporary(at("out.png"), temporary, error)) << error;
  const std::string name = fs::path(temporary.name).filename().string();
  EXPECT_EQ(name.rfind(".out.png.quenta-", 0), 0u) << name;
  EXPECT_EQ(modeOf(temporary.name), 0600u);  // nobody reads half a file
  fill(temporary, "complete");
  ASSERT_TRUE(syncTemporary(temporary, at("out.png"), error)) << error;
  write("out.png", "older");
  ASSERT_TRUE(putInPlace(temporary, at("out.png"), error)) << error;
  discardTemporary(temporary);
  umask(mask);
  EXPECT_EQ(read(at("out.png")), "complete");
  EXPECT_EQ(modeOf(at("out.png")), 0644u);
  EXPECT_EQ(names(), std::set<std::string>{"out.png"});
}

TEST_F(OutputTemporary, ANamedTemporaryNotPutInPlaceIsRemoved) {
  TemporaryFile temporary;
  std::string error;
  ASSERT_TRUE(createNamedTemporary(at("out.png"), temporary, error)) << error;
  fill(temporary, "half");
  discardTemporary(temporary);
  EXPECT_TRUE(names().empty());
}

TEST_F(OutputTemporary, AnUnnamedTemporaryHasNoNameUntilLinkedOverOrBesideOthers) {
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "over an existing output" : "a new output");
    if (existing) write("out.png", "older");
    TemporaryFile temporary;
    bool unsupported = false;
    std::string error;
    if (!createUnnamedTemporary(dir.string(), temporary, unsupported, error)) {
      ASSERT_TRUE(unsupported) << error;
      GTEST_SKIP() << "this file system has no unnamed files";
    }
    fill(temporary, "complete");
    EXPECT_EQ(names(), existing ? std::set<std::string>{"out.png"} : std::set<std::string>{});
    ASSERT_TRUE(putInPlace(temporary, at("out.png"), error)) << error;
    discardTemporary(temporary);
    EXPECT_EQ(read(at("out.png")), "complete");
    EXPECT_EQ(names(), std::set<std::string>{"out.png"});
    fs::remove(at("out.png"));
  }
}

// Two writers finishing one output at once: the second finds the first's in place and leaves it.
TEST_F(OutputTemporary, PutInPlaceIfAbsentNeverReplacesAnOutput) {
  for (const bool named : {true, false}) {
    for (const bool existing : {false, true}) {
      SCOPED_TRACE(std::string(named ? "named" : "unnamed") + (existing ? ", over the first's" : ", a new output"));
      if (existing) write("out.png", "the first's");
      TemporaryFile temporary;
      bool unsupported = false;
      std::string error;
      if (named) {
        ASSERT_TRUE(createNamedTemporary(at("out.png"), temporary, error)) << error;
      } else if (!createUnnamedTemporary(dir.string(), temporary, unsupported, error)) {
        ASSERT_TRUE(unsupported) << error;
        continue;  // this file system has no unnamed files
      }
      fill(temporary, "the second's");
      bool existed = false;
      EXPECT_EQ(putInPlaceIfAbsent(temporary, at("out.png"), existed, error), !existing) << error;
      EXPECT_EQ(existed, existing);
      discardTemporary(temporary);
      EXPECT_EQ(read(at("out.png")), existing ? "the first's" : "the second's");
      EXPECT_EQ(names(), std::set<std::string>{"out.png"});  // no temporary left either way
      fs::remove(at("out.png"));
    }
  }
}

TEST_F(OutputTemporary, OnlyOldNamedTemporariesOfTheSameOutputAreRemoved) {
  // (name, written this long ago) and whether a writer of out.png at `now` removes it.
  struct Case {
    const char* name;
    std::time_t age;
    bool removed;
  };
  const Case cases[] = {
      {".out.png.quenta-AAAAAA", kAbandonedAfterSeconds + 60, true},               // abandoned
      {".out.png.quenta-06e833ee-7-1-BBBBBB", kAbandonedAfterSeconds + 60, true},  // an earlier naming, as old
      {".out.png.quenta-CCCCCC", kAbandonedAfterSeconds - 60, false},              // its writer may be at work
      {".out.png.quenta-06e833ee-7-1-DDDDDD", 0, false},                 // a pid no process here has says nothing
      {".other.png.quenta-EEEEEE", kAbandonedAfterSeconds + 60, false},  // another output's
      {"out.png.quenta-FFFFFF", kAbandonedAfterSeconds + 60, false},     // not hidden: not ours
  };
  const std::time_t now = std::time(nullptr);
  for (const Case& c : cases) {
    write(c.name, "partial");
    fs::last_write_time(at(c.name), fs::file_time_type::clock::now() - std::chrono::seconds(c.age));
  }
  removeStaleTemporaries(at("out.png"), now);
  const std::set<std::string> left = names();
  for (const Case& c : cases) EXPECT_EQ(left.count(c.name) == 0, c.removed) << c.name;
}

TEST_F(OutputTemporary, TheTemporaryOfALongNameStillFitsTheFolder) {
  const std::string name(250, 'n');
  const std::string pattern = fs::path(temporaryTemplate(at(name + ".png"))).filename().string();
  EXPECT_LE(pattern.size(), 255u);
  TemporaryFile temporary;
  std::string error;
  ASSERT_TRUE(createNamedTemporary(at(name + ".png"), temporary, error)) << error;
  fill(temporary, "complete");
  ASSERT_TRUE(putInPlace(temporary, at(name + ".png"), error)) << error;
  discardTemporary(temporary);
  EXPECT_EQ(read(at(name + ".png")), "complete");
}

}  // namespace
