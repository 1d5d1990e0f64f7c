// Strips decoded on helper threads (see tiff_strip_reader.h). The helpers
// touch only their own handles and buffers; the calling thread alone grows
// the pixels and reports progress.
#include "imagefiles/tiff_strip_reader.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "imagefiles/file_support.h"

namespace {

struct Strip {
  std::vector<std::uint8_t> rows;
  bool ready = false;
  bool failed = false;
};

struct Shared {
  const StripPlan& plan;
  DecodeStrip decode;
  void* context;
  std::vector<Strip>& strips;
  std::size_t window;  // how far ahead of the copying a helper may decode
  std::atomic<std::uint32_t> next{0};
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t copied = 0;  // strips in the pixels; guarded by the mutex
  bool stop = false;       // guarded by the mutex
};

std::uint32_t rowsOf(const StripPlan& plan, std::uint32_t strip) {
  const std::uint32_t first = strip * plan.rowsPerStrip;
  return std::min(plan.rowsPerStrip, plan.height - first);
}

bool mayDecode(Shared& s, std::uint32_t strip) {
  std::unique_lock<std::mutex> lock(s.mutex);
  s.changed.wait(lock, [&] { return s.stop || strip < s.copied + s.window; });
  return !s.stop;
}

void finish(Shared& s, Strip& strip, bool ok) {
  std::lock_guard<std::mutex> lock(s.mutex);
  strip.failed = !ok;
  strip.ready = true;
  s.changed.notify_all();
}

void helper(Shared& s, int index) {
  for (std::uint32_t at = s.next++; at < s.strips.size(); at = s.next++) {
    if (!mayDecode(s, at)) return;
    Strip& strip = s.strips[at];
    bool ok = true;
    try {
      strip.rows.resize(rowsOf(s.plan, at) * s.plan.stride);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
    ok = ok && s.decode(s.context, index, at, strip.rows.data(), strip.rows.size());
    finish(s, strip, ok);
  }
}

StripRead copyStrips(Shared& s, const RowProgress& progress, std::vector<std::uint8_t>& pixels) {
  const StripPlan& plan = s.plan;
  for (std::uint32_t at = 0; at < s.strips.size(); ++at) {
    Strip& strip = s.strips[at];
    {
      std::unique_lock<std::mutex> lock(s.mutex);
      s.changed.wait(lock, [&] { return strip.ready; });
    }
    const std::uint32_t first = at * plan.rowsPerStrip, end = first + rowsOf(plan, at);
    if (strip.failed || !growPixels(pixels, rowOffset(plan.stride, end), plan.needed, plan.dataBytes))
      return StripRead::NotDone;
    std::memcpy(pixels.data() + rowOffset(plan.stride, first), strip.rows.data(), strip.rows.size());
    std::vector<std::uint8_t>().swap(strip.rows);
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      s.copied = at + 1;
      s.changed.notify_all();
    }
    if (!rowsMayGoOn(progress, end, plan.height, plan.height)) return StripRead::Stopped;
  }
  return StripRead::Done;
}

}  // namespace

StripRead readStripsOnThreads(const StripPlan& plan, int helpers, DecodeStrip decode, void* context,
                              const RowProgress& progress, std::vector<std::uint8_t>& pixels) {
  std::vector<Strip> strips(plan.strips);
  const auto count = static_cast<std::size_t>(std::max(1, helpers));
  // Four strips a helper ahead, enough that none waits for the copying, and
  // never more than 32 MB of them: a strip's buffer is taken before its data
  // says how much it really holds.
  constexpr std::size_t kWindowBytes = std::size_t{32} << 20;
  const std::size_t stripBytes = std::max<std::size_t>(1, plan.rowsPerStrip * plan.stride);
  const std::size_t window = std::max<std::size_t>(1, std::min(count * 4, kWindowBytes / stripBytes));
  Shared s{plan, decode, context, strips, window, {0}, {}, {}, 0, false};
  std::vector<std::thread> started;
  started.reserve(count);  // no reallocation, which could fail with threads running
  try {
    for (std::size_t t = 0; t < count; ++t) started.emplace_back(helper, std::ref(s), static_cast<int>(t));
  } catch (const std::system_error&) {
    // Fewer threads than asked for: those that started take every strip between them.
  }
  const StripRead result = started.empty() ? StripRead::NotDone : copyStrips(s, progress, pixels);
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stop = true;
    s.changed.notify_all();
  }
  for (std::thread& t : started) t.join();
  return result;
}
