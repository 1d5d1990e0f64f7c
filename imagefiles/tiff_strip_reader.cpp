// Strips decoded on helper threads (see tiff_strip_reader.h). The helpers
// touch only their own handles and buffers; the calling thread alone grows
// the pixels and reports progress.
#include "imagefiles/tiff_strip_reader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>

#include "imagefiles/file_support.h"
#include "imagefiles/ordered_units.h"

namespace {

struct Shared {
  const StripPlan& plan;
  DecodeStrip decode;
  void* context;
  std::vector<std::vector<std::uint8_t>>& strips;  // each strip's rows, made by a helper
  OrderedUnits& units;
};

std::uint32_t rowsOf(const StripPlan& plan, std::uint32_t strip) {
  const std::uint32_t first = strip * plan.rowsPerStrip;
  return std::min(plan.rowsPerStrip, plan.height - first);
}

void helper(Shared& s, int index) {
  std::uint32_t at = 0;
  while (s.units.claim(at)) {
    std::vector<std::uint8_t>& rows = s.strips[at];
    bool ok = true;
    try {
      rows.resize(rowsOf(s.plan, at) * s.plan.stride);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
    ok = ok && s.decode(s.context, index, at, rows.data(), rows.size());
    s.units.finish(at, ok);
  }
}

StripRead copyStrips(Shared& s, const RowProgress& progress, std::vector<std::uint8_t>& pixels) {
  const StripPlan& plan = s.plan;
  for (std::uint32_t at = 0; at < s.strips.size(); ++at) {
    std::vector<std::uint8_t>& rows = s.strips[at];
    const std::uint32_t first = at * plan.rowsPerStrip, end = first + rowsOf(plan, at);
    if (!s.units.await(at) || !growPixels(pixels, rowOffset(plan.stride, end), plan.needed, plan.dataBytes))
      return StripRead::NotDone;
    std::memcpy(pixels.data() + rowOffset(plan.stride, first), rows.data(), rows.size());
    std::vector<std::uint8_t>().swap(rows);
    s.units.taken(at);
    if (!rowsMayGoOn(progress, end, plan.height, plan.height)) return StripRead::Stopped;
  }
  return StripRead::Done;
}

}  // namespace

StripRead readStripsOnThreads(const StripPlan& plan, int helpers, DecodeStrip decode, void* context,
                              const RowProgress& progress, std::vector<std::uint8_t>& pixels) {
  std::vector<std::vector<std::uint8_t>> strips(plan.strips);
  const auto count = static_cast<std::size_t>(std::max(1, helpers));
  // Four strips a helper ahead, enough that none waits for the copying, and
  // never more than 32 MB of them: a strip's buffer is taken before its data
  // says how much it really holds.
  constexpr std::size_t kWindowBytes = std::size_t{32} << 20;
  const std::size_t stripBytes = std::max<std::size_t>(1, plan.rowsPerStrip * plan.stride);
  const std::size_t window = std::max<std::size_t>(1, std::min(count * 4, kWindowBytes / stripBytes));
  OrderedUnits units(strips.size(), window);
  Shared s{plan, decode, context, strips, units};
  std::vector<std::thread> started = startHelpers(count, [&s](int index) { helper(s, index); });
  const StripRead result = started.empty() ? StripRead::NotDone : copyStrips(s, progress, pixels);
  units.stop();
  stopHelpers(started);
  return result;
}
