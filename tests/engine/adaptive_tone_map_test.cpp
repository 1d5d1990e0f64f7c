// The whole run: byte-for-byte agreement with the plain model on generated
// images of many sizes, the levels rule, the thread count, and every failure.
#include "engine/adaptive_tone_map.h"
#include "platform/processors.h"

#include <gtest/gtest.h>
#if defined(__linux__)
#  include <sched.h>
#endif
#include <omp.h>  // the processor count, as the driver uses it

#include <cstddef>
#include <map>
#include <vector>

#include "engine/thread_count.h"
#include "engine/tone_surface.h"
#include "engine/tone_table.h"
#include "tests/engine/literal_model.h"
#include "tests/engine/test_images.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes mapped(Bytes image, int w, int h, int* result = nullptr) {
  const int r = adaptiveToneMap(image.data(), w, h, processorsOfThisProcess());
  if (result != nullptr) *result = r;
  return image;
}

void expectMatchesModel(int w, int h, Scene scene) {
  const Bytes image = makeImage(w, h, scene, static_cast<std::uint32_t>(w * 31 + h));
  int result = -1;
  const Bytes out = mapped(image, w, h, &result);
  ASSERT_EQ(result, 0);
  ASSERT_EQ(out, literal::toneMap(image, w, h)) << sceneName(scene) << " " << w << "x" << h;
}

TEST(AdaptiveToneMap, MatchesTheModelAroundTheBandEdges) {
  const int sizes[] = {1, 79, 80, 100, 101, 199, 200, 201, 299, 300, 301};
  const Scene scenes[] = {Scene::Photo, Scene::Dim, Scene::TwoLevel};
  for (int w : sizes)
    for (int h : sizes) expectMatchesModel(w, h, scenes[(w + h) % 3]);
}

TEST(AdaptiveToneMap, MatchesTheModelOnEveryScene) {
  for (Scene scene : {Scene::PlainPage, Scene::TwoLevel, Scene::Ramp, Scene::Noise, Scene::Photo, Scene::Dim}) {
    expectMatchesModel(1234, 987, scene);
  }
}

TEST(AdaptiveToneMap, MatchesTheModelOnLongThinImages) {
  expectMatchesModel(5000, 420, Scene::Photo);  // several column chunks, a three-strip survey
  expectMatchesModel(4100, 3, Scene::Dim);      // one row band, direct counting
  expectMatchesModel(1, 5000, Scene::Ramp);
  expectMatchesModel(5000, 1, Scene::Photo);
}

TEST(AdaptiveToneMap, LeavesByteThreeAlone) {
  const Bytes out = mapped(makeImage(301, 250, Scene::Noise), 301, 250);
  for (std::size_t i = 0; i < out.size() / 4; ++i) ASSERT_EQ(out[4 * i + 3], markerByte(i)) << i;
}

TEST(AdaptiveToneMap, OnePixel) {
  int result = -1;
  const Bytes out = mapped({10, 20, 30, 0x5A}, 1, 1, &result);
  EXPECT_EQ(result, 0);
  // One value: no Otsu split, so threshold 0; clip 0 puts black at 10 and white
  // at 230 from the bytes 10 and 30 (none of them light).
  unsigned char table[kToneTableBytes], map[256], surface[kToneSurfaceBytes];
  std::copy(BaseToneTable, BaseToneTable + kToneTableBytes, table);
  buildLevelsMap(10, 230, map);
  applyLevelsMap(map, table, kToneTableBytes);
  buildToneSurface(table, surface);
  const int t = map[0];
  EXPECT_EQ(out, (Bytes{surface[t * 256 + 10], surface[t * 256 + 20], surface[t * 256 + 30], 0x5A}));
}

TEST(AdaptiveToneMap, RunsDoNotInfluenceEachOther) {
  const Bytes photo = makeImage(640, 480, Scene::Photo);
  const Bytes first = mapped(photo, 640, 480);
  mapped(makeImage(333, 222, Scene::Dim), 333, 222);  // a run with a levels stretch in between
  EXPECT_EQ(mapped(photo, 640, 480), first);
}

TEST(AdaptiveToneMap, EmptyAndOutOfRangeSizes) {
  Bytes image = makeImage(4, 4, Scene::Noise);
  const Bytes before = image;
  EXPECT_EQ(adaptiveToneMap(image.data(), 0, 4, processorsOfThisProcess()), 0);
  EXPECT_EQ(adaptiveToneMap(image.data(), 4, 0, processorsOfThisProcess()), 0);
  EXPECT_EQ(adaptiveToneMap(image.data(), -4, 4, processorsOfThisProcess()), 1);
  EXPECT_EQ(adaptiveToneMap(image.data(), 65536, 32768, processorsOfThisProcess()), 1)
      << "2^31 pixels are out of range";
  EXPECT_EQ(image, before);
}

// An 80 x 60 image has one tile, so every pixel gets that tile's threshold and
// the output shows which threshold it was.
Bytes mappedAtThreshold(const Bytes& image, int black, int white, int threshold) {
  unsigned char table[kToneTableBytes], map[256], surface[kToneSurfaceBytes];
  std::copy(BaseToneTable, BaseToneTable + kToneTableBytes, table);
  buildLevelsMap(black, white, map);
  applyLevelsMap(map, table, kToneTableBytes);
  buildToneSurface(table, surface);
  Bytes out = image;
  for (std::size_t i = 0; i < out.size() / 4; ++i)
    for (int ch = 0; ch < 3; ++ch) out[4 * i + ch] = surface[threshold * 256 + out[4 * i + ch]];
  return out;
}

Bytes twoGreys(int w, int h, unsigned char dark, unsigned char light) {
  Bytes image(4 * static_cast<std::size_t>(w) * h);
  for (std::size_t i = 0; i < image.size() / 4; ++i) {
    const unsigned char v = (i % w) < static_cast<std::size_t>(w / 2) ? dark : light;
    image[4 * i] = image[4 * i + 1] = image[4 * i + 2] = v;
  }
  return image;
}

TEST(AdaptiveToneMap, FlatTileTakesTheStretchedGlobalThreshold) {
  // Greys 120 and 130: spread 10, levels 25..230 (nothing near either end),
  // global Otsu 120, stretched to (95 * 255) / 205 = 118.
  const Bytes image = twoGreys(80, 60, 120, 130);
  EXPECT_EQ(mapped(image, 80, 60), mappedAtThreshold(image, 25, 230, 118));
}

TEST(AdaptiveToneMap, BusyTileKeepsItsOwnUnstretchedThreshold) {
  // Greys 60 and 180: spread 120, so the tile's own Otsu threshold 60 is used as
  // it is, not stretched to 43 like the global one.
  const Bytes image = twoGreys(80, 60, 60, 180);
  const Bytes expected = mappedAtThreshold(image, 25, 230, 60);
  EXPECT_NE(expected, mappedAtThreshold(image, 25, 230, 43));
  EXPECT_EQ(mapped(image, 80, 60), expected);
}

TEST(AdaptiveToneMap, FullRangeLeavesTheTableAlone) {
  // Greys 0 and 255 give levels 0 and 255: no stretch, and threshold 0.
  const Bytes image = twoGreys(80, 60, 0, 255);
  const Bytes out = mapped(image, 80, 60);
  EXPECT_EQ(out[0], BaseToneTable[0]);
  EXPECT_EQ(out[4 * 79], BaseToneTable[63]) << "254, not stretched to 255";
}

TEST(AdaptiveToneMap, PlainPageMapsEveryPixelThroughTheGlobalThreshold) {
  const Bytes page = makeImage(450, 420, Scene::PlainPage);
  // Every tile is flat, so every pixel has the same threshold: equal inputs
  // give equal outputs wherever they are.
  const Bytes out = mapped(page, 450, 420);
  int seen[256];
  std::fill(std::begin(seen), std::end(seen), -1);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i % 4 == 3) continue;
    int& s = seen[page[i]];
    if (s < 0) s = out[i];
    ASSERT_EQ(s, out[i]) << "byte " << i;
  }
}

TEST(AdaptiveToneMap, ThreadCountFollowsTheHeight) {
  mapped(makeImage(50, 79, Scene::Photo), 50, 79);
  EXPECT_EQ(processThreadCount(), 1);
  mapped(makeImage(50, 80, Scene::Photo), 50, 80);
  EXPECT_EQ(processThreadCount(), omp_get_num_procs());
}

#if defined(__linux__)
// The count is that of the processors the process may run on (as taskset
// sets them), not of all the machine has.
TEST(AdaptiveToneMap, ThreadCountFollowsTheAffinityMask) {
  cpu_set_t saved, two;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  if (CPU_COUNT(&saved) < 3) GTEST_SKIP() << "needs three processors to tell two from all";
  CPU_ZERO(&two);
  for (int cpu = 0, taken = 0; taken < 2; ++cpu) {
    if (!CPU_ISSET(cpu, &saved)) continue;
    CPU_SET(cpu, &two);
    ++taken;
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
  mapped(makeImage(50, 80, Scene::Photo), 50, 80);
  const int count = processThreadCount(), openmp = omp_get_num_procs();
  sched_setaffinity(0, sizeof saved, &saved);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(openmp, 2);
}

// Every stage that threads share (grey plane and levels, tile survey, threshold
// map, mapping) must give the same bytes however many processors cut its rows,
// also more threads than row segments or bands and counts that divide nothing.
// The pictures are large enough to take up to 13 or 16 threads (a run takes one
// per kMinPixelsPerThread pixels at most), but for the page, which takes 4.
TEST(AdaptiveToneMap, SameBytesOnEveryNumberOfProcessors) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  const struct {
    int w, h;
    Scene scene;
  } images[] = {{2468, 1300, Scene::Photo}, {700, 1301, Scene::PlainPage}, {30001, 90, Scene::Dim}};
  for (const auto& image : images) {
    const Bytes source = makeImage(image.w, image.h, image.scene, 5);
    const Bytes expected = literal::toneMap(source, image.w, image.h);
    for (int processors = 1; processors <= CPU_COUNT(&saved); processors += processors < 4 ? 1 : 3) {
      cpu_set_t some;
      CPU_ZERO(&some);
      for (int cpu = 0, taken = 0; taken < processors; ++cpu) {
        if (!CPU_ISSET(cpu, &saved)) continue;
        CPU_SET(cpu, &some);
        ++taken;
      }
      ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
      const Bytes out = mapped(source, image.w, image.h);
      sched_setaffinity(0, sizeof saved, &saved);
      ASSERT_EQ(out, expected) << sceneName(image.scene) << " on " << processors << " processors";
    }
  }
}
#endif

// A run given its threads (an embedder's own threads may each run one at
// once) gives the model's bytes on any count and leaves the process-wide count
// as the last ordinary run chose it.
TEST(AdaptiveToneMap, GivenThreadsSameBytesAndTheProcessCountLeftAlone) {
  const Bytes source = makeImage(1234, 987, Scene::Photo, 9);
  const Bytes expected = literal::toneMap(source, 1234, 987);
  mapped(makeImage(5, 5, Scene::Dim), 5, 5);  // leaves 1 behind
  for (int threads : {1, 2, 7}) {
    Bytes image = source;
    ASSERT_EQ(adaptiveToneMapOnThreads(image.data(), 1234, 987, threads, heapBuffers()), 0);
    EXPECT_EQ(image, expected) << threads << " threads";
    EXPECT_EQ(processThreadCount(), 1);
  }
  EXPECT_EQ(givenThreadCount(79, 10000000, 8), 1);  // short: one thread
  EXPECT_EQ(givenThreadCount(80, 10000000, 8), 8);
  EXPECT_EQ(givenThreadCount(80, 2 * kMinPixelsPerThread, 8), 2);  // no more than the picture is worth
  EXPECT_EQ(adaptiveToneMapOnThreads(nullptr, -1, 5, 2, heapBuffers()), 1);
}

EngineBuffer refused;
void* refuseChosen(EngineBuffer which, std::size_t bytes) {
  return which == refused ? nullptr : heapBuffers().allocate(which, bytes);
}
const EngineBufferSource kRefusing{refuseChosen, heapBuffers().release};

struct FailureCase {
  EngineBuffer buffer;
  int result;
  const char* why;
};

TEST(AdaptiveToneMap, EveryAllocationFailure) {
  const Bytes image = makeImage(640, 480, Scene::Dim);
  const Bytes normal = mapped(image, 640, 480);
  const FailureCase cases[] = {
      {EngineBuffer::LumaPlane, 1, "grey plane"},
      {EngineBuffer::ToneSurface, 1, "tone surface"},
      {EngineBuffer::ThresholdGrid, 1, "threshold grid"},
      {EngineBuffer::TileScratch, 0, "tile scratch: counted directly, same result"},
      {EngineBuffer::LevelCounts, 0, "threads' level counts: counted on the driver's thread, same result"},
  };
  for (const FailureCase& c : cases) {
    refused = c.buffer;
    Bytes out = image;
    const int result = adaptiveToneMap(out.data(), 640, 480, processorsOfThisProcess(), kRefusing);
    EXPECT_EQ(result, c.result) << c.why;
    if (c.result == 1) {
      EXPECT_EQ(out, image) << c.why << ": the image must be untouched";
    }
    if (c.result == 0) {
      EXPECT_EQ(out, normal) << c.why << ": a result is always the full mapping";
    }
  }
}

// A source of blocks that keeps a ledger: what is out, and with what size.
struct Ledger {
  std::map<void*, std::size_t> out;
  std::map<EngineBuffer, int> asked;
  int mismatches = 0;
  bool refuse = false;
};
Ledger ledger;

void* ledgerAllocate(EngineBuffer which, std::size_t bytes) {
  if (ledger.refuse) return nullptr;
  void* block = ::operator new(bytes);
  ledger.out[block] = bytes;
  ++ledger.asked[which];
  return block;
}

void ledgerRelease(void* block, std::size_t bytes) {
  const auto it = ledger.out.find(block);
  if (it == ledger.out.end() || it->second != bytes) {
    ++ledger.mismatches;
    return;
  }
  ledger.out.erase(it);
  ::operator delete(block);
}

TEST(AdaptiveToneMap, AnEmbeddersSourceGetsEveryBufferBackWithItsSize) {
  const Bytes image = makeImage(640, 480, Scene::Photo);
  const Bytes normal = mapped(image, 640, 480);
  ledger = Ledger{};
  const EngineBufferSource source{ledgerAllocate, ledgerRelease};
  Bytes out = image;
  EXPECT_EQ(adaptiveToneMap(out.data(), 640, 480, processorsOfThisProcess(), source), 0);
  EXPECT_EQ(out, normal) << "the source of the blocks changes no byte";
  for (EngineBuffer which :
       {EngineBuffer::LumaPlane, EngineBuffer::ToneSurface, EngineBuffer::ThresholdGrid, EngineBuffer::TileScratch}) {
    EXPECT_GE(ledger.asked[which], 1) << "every buffer comes from the run's source";
  }
  EXPECT_TRUE(ledger.out.empty()) << "nothing kept after the run";
  EXPECT_EQ(ledger.mismatches, 0);

  ledger.refuse = true;
  out = image;
  EXPECT_EQ(adaptiveToneMap(out.data(), 640, 480, processorsOfThisProcess(), source), 1);
  EXPECT_EQ(out, image) << "a refusing source is a failed allocation";
  ledger.refuse = false;
  EXPECT_EQ(mapped(image, 640, 480), normal) << "the next run, on the C heap, is its own";
}

}  // namespace
