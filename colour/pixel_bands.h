// Work on a run of pixels shared out in contiguous bands, one to each of a
// number of threads; the calling thread takes the first. A thread the system
// refuses only means its band is done by the calling thread. Called on one
// thread; `work` runs on several at once and must not throw.
#pragma once

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

// Bands smaller than this are not worth a thread's start.
constexpr std::size_t kLeastPixelsPerThread = std::size_t{1} << 16;

template <typename Work>
void inPixelBands(std::size_t count, int threads, const Work& work) {
  const std::size_t worthwhile = std::max<std::size_t>(1, count / kLeastPixelsPerThread);
  const std::size_t bands = std::min(threads > 1 ? static_cast<std::size_t>(threads) : 1, worthwhile);
  const auto bandStart = [&](std::size_t band) { return count / bands * band + std::min(band, count % bands); };
  std::vector<std::thread> started;
  started.reserve(bands);  // no reallocation once threads run
  for (std::size_t band = 1; band < bands; ++band) {
    try {
      started.emplace_back(work, bandStart(band), bandStart(band + 1));
    } catch (const std::system_error&) {
      work(bandStart(band), bandStart(band + 1));
    }
  }
  work(bandStart(0), bandStart(1));
  for (std::thread& thread : started) thread.join();
}
