// The steps of the looks (see look_steps.h). Floating point throughout: these
// steps are the command's own, not the plug-in's exact integer arithmetic.
#include "pixels/look_steps.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

#include "platform/helper_threads.h"

namespace {

constexpr std::uint32_t kBand = 64;  // rows between two questions to `progress`

bool goOn(const StepProgress& progress, std::uint32_t done, std::uint32_t total) {
  return !progress.report || progress.report(progress.context, done, total);
}

// band(first, end) over every band of kBand rows of `height`, on `threads`
// threads (the caller one of them); only the caller tells `progress`, between
// its bands. False when `progress` said to stop. `band` must not throw.
template <typename Band>
bool inBands(std::uint32_t height, int threads, const StepProgress& progress, Band band) {
  const std::uint32_t bands = (height + kBand - 1) / kBand;
  std::atomic<std::uint32_t> next{0}, done{0};
  std::atomic<bool> stop{false};
  const auto take = [&] {
    const std::uint32_t b = stop.load(std::memory_order_relaxed) ? bands : next.fetch_add(1);
    if (b >= bands) return false;
    band(b * kBand, std::min(height, (b + 1) * kBand));
    done.fetch_add(1);
    return true;
  };
  const std::size_t helpers = std::min<std::size_t>(threads > 1 ? threads - 1 : 0, bands);
  std::vector<std::thread> started = startHelpers(helpers, [&](int) {
    while (take()) {
    }
  });
  while (take())
    if (!goOn(progress, std::min(height, done.load() * kBand), height)) stop = true;
  stopHelpers(started);
  return !stop && goOn(progress, height, height);
}

// visit(pixel index, x, y) for every pixel of every n-th row, n such that
// about a million pixels are visited whatever the picture's size: enough for
// a histogram of a few hundred levels. Whole rows, so that no column pattern
// is missed. Returns the pixels visited.
template <typename Visit>
std::size_t sampledRows(std::uint32_t width, std::uint32_t height, Visit visit) {
  const std::uint32_t step = std::max<std::uint32_t>(
      1, static_cast<std::uint32_t>(static_cast<std::uint64_t>(width) * height / (std::uint64_t{1} << 20)));
  std::size_t visited = 0;
  for (std::uint32_t y = 0; y < height; y += step)
    for (std::uint32_t x = 0; x < width; ++x, ++visited) visit(static_cast<std::size_t>(y) * width + x, x, y);
  return visited;
}

bool layoutKnown(int channels, int bitDepth) {
  return channels >= 1 && channels <= 4 && (bitDepth == 8 || bitDepth == 16);
}

std::int32_t clampedAmount(std::int32_t amount) { return std::clamp(amount, 0, 100); }

// The samples of a picture of either depth, read and written as values 0..1.
struct Samples {
  std::uint8_t* bytes;
  int bitDepth;
  float get(std::size_t i) const {
    if (bitDepth == 8) return bytes[i] / 255.0f;
    return reinterpret_cast<const std::uint16_t*>(bytes)[i] / 65535.0f;
  }
  void set(std::size_t i, float value) {
    const float v = std::clamp(value, 0.0f, 1.0f);
    if (bitDepth == 8)
      bytes[i] = static_cast<std::uint8_t>(v * 255.0f + 0.5f);
    else
      reinterpret_cast<std::uint16_t*>(bytes)[i] = static_cast<std::uint16_t>(v * 65535.0f + 0.5f);
  }
};

int coloursOf(int channels) { return channels <= 2 ? 1 : 3; }

// Rec. 601 luma of the colour at `i`, 0..1, as the command takes grey of RGB.
float lumaAt(const Samples& s, std::size_t i, int colours) {
  if (colours == 1) return s.get(i);
  return 0.299f * s.get(i) + 0.587f * s.get(i + 1) + 0.114f * s.get(i + 2);
}

// ---- paper ----

// The background of each block: a high percentile of its luma, so that text,
// whatever its share of a block, is not taken for paper.
constexpr int kBins = 256;
constexpr float kPaperPercentile = 0.90f;

struct Grid {
  std::uint32_t block, columns, rows;
  std::vector<float> level;
  float at(std::uint32_t gx, std::uint32_t gy) const { return level[static_cast<std::size_t>(gy) * columns + gx]; }
};

Grid blockLevels(const Samples& s, int channels, std::uint32_t width, std::uint32_t height) {
  Grid grid;
  // Blocks of about a fortieth of the longer side, and never under 16 pixels: larger than a line of text.
  grid.block = std::max<std::uint32_t>(16, (std::max(width, height) + 39) / 40);
  grid.columns = (width + grid.block - 1) / grid.block;
  grid.rows = (height + grid.block - 1) / grid.block;
  grid.level.assign(static_cast<std::size_t>(grid.columns) * grid.rows, 1.0f);
  const int colours = coloursOf(channels);
  std::vector<std::uint32_t> histogram(kBins);
  for (std::uint32_t gy = 0; gy < grid.rows; ++gy)
    for (std::uint32_t gx = 0; gx < grid.columns; ++gx) {
      std::fill(histogram.begin(), histogram.end(), 0u);
      const std::uint32_t x1 = std::min(width, (gx + 1) * grid.block), y1 = std::min(height, (gy + 1) * grid.block);
      std::uint32_t count = 0;
      for (std::uint32_t y = gy * grid.block; y < y1; ++y)
        for (std::uint32_t x = gx * grid.block; x < x1; ++x, ++count) {
          const std::size_t i = (static_cast<std::size_t>(y) * width + x) * channels;
          ++histogram[std::min(kBins - 1, static_cast<int>(lumaAt(s, i, colours) * (kBins - 1) + 0.5f))];
        }
      const std::uint32_t wanted = static_cast<std::uint32_t>(count * kPaperPercentile);
      std::uint32_t seen = 0;
      int bin = 0;
      while (bin < kBins - 1 && (seen += histogram[bin]) <= wanted) ++bin;
      grid.level[static_cast<std::size_t>(gy) * grid.columns + gx] = static_cast<float>(bin) / (kBins - 1);
    }
  return grid;
}

// Each block lighter than the median of its neighbourhood keeps its own
// level, a darker one (a block of dense text, a picture's edge) takes that
// median, which an even fall of light leaves where it was; then each takes the
// mean of its neighbours, so that the background has no steps.
Grid spreadPaper(const Grid& grid) {
  Grid lifted = grid, smooth = grid;
  for (int pass = 0; pass < 2; ++pass) {
    Grid& to = pass == 0 ? lifted : smooth;
    const Grid& from = pass == 0 ? grid : lifted;
    for (std::uint32_t gy = 0; gy < grid.rows; ++gy)
      for (std::uint32_t gx = 0; gx < grid.columns; ++gx) {
        float around[9];
        int count = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const std::int64_t ny = std::int64_t{gy} + dy, nx = std::int64_t{gx} + dx;
            if (ny < 0 || nx < 0 || ny >= grid.rows || nx >= grid.columns) continue;
            around[count++] = from.at(static_cast<std::uint32_t>(nx), static_cast<std::uint32_t>(ny));
          }
        float level = 0;
        if (pass == 0) {
          std::nth_element(around, around + count / 2, around + count);
          level = std::max(from.at(gx, gy), around[count / 2]);
        } else {
          for (int i = 0; i < count; ++i) level += around[i] / static_cast<float>(count);
        }
        to.level[static_cast<std::size_t>(gy) * grid.columns + gx] = level;
      }
  }
  return smooth;
}

// The background at a pixel, interpolated between block centres.
float backgroundAt(const Grid& grid, std::uint32_t x, std::uint32_t y) {
  const float fx = std::clamp((x + 0.5f) / grid.block - 0.5f, 0.0f, grid.columns - 1.0f);
  const float fy = std::clamp((y + 0.5f) / grid.block - 0.5f, 0.0f, grid.rows - 1.0f);
  const std::uint32_t x0 = static_cast<std::uint32_t>(fx), y0 = static_cast<std::uint32_t>(fy);
  const std::uint32_t x1 = std::min(x0 + 1, grid.columns - 1), y1 = std::min(y0 + 1, grid.rows - 1);
  const float ax = fx - x0, ay = fy - y0;
  const float top = grid.at(x0, y0) * (1 - ax) + grid.at(x1, y0) * ax;
  const float bottom = grid.at(x0, y1) * (1 - ax) + grid.at(x1, y1) * ax;
  return top * (1 - ay) + bottom * ay;
}

// The largest gain the flat-field gives: a page in near darkness is not made of its noise alone.
constexpr float kMostGain = 6.0f;
constexpr float kInkPercentile = 0.005f;
constexpr float kMostBlack = 0.6f;

// The flattened page's levels: its darkest ink, the luma kInkPercentile of it
// is darker than, goes to black, and its paper, the luma kPaperShare of it is
// darker than (a page is mostly paper), to white.
constexpr float kPaperShare = 0.75f;
constexpr float kLeastWhite = 0.8f;

struct PageLevels {
  float ink;
  float paper;
  float tint[3] = {1, 1, 1};  // the paper's colour, flattened: each channel is divided by its own, so paper is neutral
};

// The flattened page's value at `i` of channel `c`, before its levels are set.
float flattened(const Samples& s, std::size_t i, float background) {
  const float gain = std::min(kMostGain, 1.0f / std::max(background, 1.0f / kMostGain));
  return std::min(1.0f, s.get(i) * gain);
}

// The mean colour of the flattened paper (what is at least as light as the
// paper level), relative to its luma.
void tintOfPaper(const Samples& s, int channels, std::uint32_t width, std::uint32_t height, const Grid& grid,
                 PageLevels& levels) {
  double sums[3] = {0, 0, 0};
  sampledRows(width, height, [&](std::size_t p, std::uint32_t x, std::uint32_t y) {
    const float background = backgroundAt(grid, x, y);
    const std::size_t i = p * channels;
    float v[3];
    for (int c = 0; c < 3; ++c) v[c] = flattened(s, i + c, background);
    if (0.299f * v[0] + 0.587f * v[1] + 0.114f * v[2] < levels.paper) return;
    for (int c = 0; c < 3; ++c) sums[c] += v[c];
  });
  const double luma = 0.299 * sums[0] + 0.587 * sums[1] + 0.114 * sums[2];
  if (luma <= 0) return;
  for (int c = 0; c < 3; ++c) levels.tint[c] = static_cast<float>(std::clamp(sums[c] / luma, 0.5, 2.0));
}

PageLevels pageLevels(const Samples& s, int channels, std::uint32_t width, std::uint32_t height, const Grid& grid) {
  std::vector<std::uint32_t> histogram(kBins);
  const int colours = coloursOf(channels);
  const std::size_t count = sampledRows(width, height, [&](std::size_t p, std::uint32_t x, std::uint32_t y) {
    const float gain = std::min(kMostGain, 1.0f / std::max(backgroundAt(grid, x, y), 1.0f / kMostGain));
    const float flat = std::min(1.0f, lumaAt(s, p * channels, colours) * gain);
    ++histogram[static_cast<int>(flat * (kBins - 1) + 0.5f)];
  });
  const auto levelBelow = [&](float share) {
    const auto wanted = static_cast<std::size_t>(count * share);
    std::size_t seen = 0;
    int bin = 0;
    while (bin < kBins - 1 && (seen += histogram[bin]) <= wanted) ++bin;
    return static_cast<float>(bin) / (kBins - 1);
  };
  PageLevels levels{std::min(kMostBlack, levelBelow(kInkPercentile)), std::max(kLeastWhite, levelBelow(kPaperShare))};
  levels.ink = std::min(levels.ink, levels.paper - 0.1f);
  if (colours == 3) tintOfPaper(s, channels, width, height, grid, levels);
  return levels;
}

// ---- lightness ----

float linearOf(float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); }
float encodedOf(float v) { return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1 / 2.4f) - 0.055f; }
float lightnessOf(float y) { return y > 216.0f / 24389 ? 116 * std::cbrt(y) - 16 : y * 24389.0f / 27; }
float luminanceOf(float l) { return l > 8 ? std::pow((l + 16) / 116, 3.0f) : l * 27.0f / 24389; }

constexpr int kTable = 4096;  // steps of the tables of the lift: finer than a 16-bit sample's effect on L*

// The median L* of the picture, from a histogram of quarter levels.
float medianLightness(const Samples& s, int channels, std::uint32_t width, std::uint32_t height,
                      const std::vector<float>& linear) {
  std::vector<std::uint32_t> histogram(401);
  const int colours = coloursOf(channels);
  const auto lin = [&](std::size_t i) { return linear[static_cast<std::size_t>(s.get(i) * (kTable - 1) + 0.5f)]; };
  const std::size_t count = sampledRows(width, height, [&](std::size_t p, std::uint32_t, std::uint32_t) {
    const std::size_t i = p * channels;
    const float y = colours == 1 ? lin(i) : 0.2126f * lin(i) + 0.7152f * lin(i + 1) + 0.0722f * lin(i + 2);
    ++histogram[std::clamp(static_cast<int>(lightnessOf(y) * 4 + 0.5f), 0, 400)];
  });
  std::size_t seen = 0;
  int bin = 0;
  while (bin < 400 && (seen += histogram[bin]) <= count / 2) ++bin;
  return bin / 4.0f;
}

// The luminance ratio of the lift at each step of luminance: L* to the power
// that takes the median to its target, so black stays black and white white.
std::vector<float> liftRatios(float median, std::int32_t amount) {
  const float from = std::max(median, 1.0f);
  const float target = from + (50 - from) * static_cast<float>(amount) / 100;
  const float power = std::clamp(std::log(target / 100) / std::log(from / 100), 0.3f, 1.0f);
  std::vector<float> ratios(kTable);
  for (int i = 1; i < kTable; ++i) {
    const float y = static_cast<float>(i) / (kTable - 1);
    const float l = 100 * std::pow(lightnessOf(y) / 100, power);
    ratios[i] = luminanceOf(l) / y;
  }
  ratios[0] = ratios[1];
  return ratios;
}

// Sample to linear light, one entry a sample value; linear light back to a
// value 0..1, indexed by the square root of the linear value, so that the
// darkest levels (where sRGB is steepest) get steps as fine as the rest.
struct LiftTables {
  std::vector<float> linear;
  std::vector<float> encoded;
  float encodedAt(float lin) const {
    const float root = std::sqrt(std::clamp(lin, 0.0f, 1.0f));
    return encoded[static_cast<std::size_t>(root * (encoded.size() - 1) + 0.5f)];
  }
};

LiftTables liftTables(int bitDepth) {
  LiftTables tables;
  const std::size_t levels = bitDepth == 8 ? 256 : 65536;
  tables.linear.resize(levels);
  for (std::size_t v = 0; v < levels; ++v) tables.linear[v] = linearOf(static_cast<float>(v) / (levels - 1));
  tables.encoded.resize(65536);
  for (std::size_t r = 0; r < tables.encoded.size(); ++r) {
    const float root = static_cast<float>(r) / 65535;
    tables.encoded[r] = encodedOf(root * root);
  }
  return tables;
}

std::size_t rawAt(const Samples& s, std::size_t i) {
  return s.bitDepth == 8 ? s.bytes[i] : reinterpret_cast<const std::uint16_t*>(s.bytes)[i];
}

// ---- after the filter ----

float luma8(const std::uint8_t* p) { return 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2]; }

// The mean over a square of side 2 radius + 1 around each value (clipped at
// the edges), in place, on `threads`. Sums in doubles: a float running sum
// down 10000 rows of squares would drift by whole levels.
void boxMean(float* plane, std::uint32_t width, std::uint32_t height, int radius, int threads) {
  const std::uint32_t r = static_cast<std::uint32_t>(radius);
  inBands(height, threads, {}, [&](std::uint32_t first, std::uint32_t end) {
    std::vector<double> sums(std::size_t{width} + 1);
    for (std::uint32_t y = first; y < end; ++y) {
      float* row = plane + static_cast<std::size_t>(y) * width;
      for (std::uint32_t x = 0; x < width; ++x) sums[x + 1] = sums[x] + row[x];
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint32_t lo = x >= r ? x - r : 0, hi = std::min(width, x + r + 1);
        row[x] = static_cast<float>((sums[hi] - sums[lo]) / (hi - lo));
      }
    }
  });
  // Down the columns, a band of columns to each thread, row by row (the rows' order in memory): a ring keeps
  // the rows as they were until the window has passed them.
  inBands(width, threads, {}, [&](std::uint32_t first, std::uint32_t end) {
    const std::size_t columns = end - first, slots = 2 * std::size_t{r} + 2;
    std::vector<float> ring(slots * columns);
    std::vector<double> sums(columns);
    std::uint32_t added = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
      for (; added < height && added <= y + r; ++added) {
        const float* row = plane + static_cast<std::size_t>(added) * width + first;
        std::copy(row, row + columns, ring.begin() + static_cast<std::ptrdiff_t>((added % slots) * columns));
        for (std::size_t x = 0; x < columns; ++x) sums[x] += row[x];
      }
      if (y > r) {
        const float* gone = ring.data() + ((y - r - 1) % slots) * columns;
        for (std::size_t x = 0; x < columns; ++x) sums[x] -= gone[x];
      }
      const double count = std::min(height - 1, y + r) - (y >= r ? y - r : 0) + 1;
      float* row = plane + static_cast<std::size_t>(y) * width + first;
      for (std::size_t x = 0; x < columns; ++x) row[x] = static_cast<float>(sums[x] / count);
    }
  });
}

// The smooth gain's scale and how flat is flat: a standard deviation of the
// picture given to the filter at or under kFlat levels is flat, at kTextured
// or more is detail the filter's own change is kept for.
constexpr int kGainRadius = 6;
constexpr int kFlatnessRadius = 2;
constexpr float kFlat = 2.0f;
constexpr float kTextured = 9.0f;

// How near to black (or white) a tone must be for its change to be given back: full at 0, none from here.
constexpr float kToneReach = 96.0f;

std::uint8_t toByte(float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f) + 0.5f); }

}  // namespace

bool flattenPaper(std::uint8_t* pixels, int channels, int bitDepth, std::uint32_t width, std::uint32_t height,
                  int threads, StepProgress progress) {
  if (!layoutKnown(channels, bitDepth)) return false;
  if (width == 0 || height == 0) return true;
  Samples s{pixels, bitDepth};
  const Grid paper = spreadPaper(blockLevels(s, channels, width, height));
  if (!goOn(progress, 0, height)) return false;
  const PageLevels levels = pageLevels(s, channels, width, height, paper);
  const int colours = coloursOf(channels);
  return inBands(height, threads, progress, [&](std::uint32_t first, std::uint32_t end) {
    Samples rows = s;
    for (std::uint32_t y = first; y < end; ++y)
      for (std::uint32_t x = 0; x < width; ++x) {
        const float background = backgroundAt(paper, x, y);
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * channels;
        for (int c = 0; c < colours; ++c)
          rows.set(i + c,
                   (flattened(rows, i + c, background) / levels.tint[c] - levels.ink) / (levels.paper - levels.ink));
      }
  });
}

bool liftLightness(std::uint8_t* pixels, int channels, int bitDepth, std::uint32_t width, std::uint32_t height,
                   std::int32_t amount, int threads, StepProgress progress) {
  if (!layoutKnown(channels, bitDepth)) return false;
  amount = clampedAmount(amount);
  if (width == 0 || height == 0 || amount == 0) return true;
  std::vector<float> linear(kTable);
  for (int i = 0; i < kTable; ++i) linear[i] = linearOf(static_cast<float>(i) / (kTable - 1));
  Samples s{pixels, bitDepth};
  const float median = medianLightness(s, channels, width, height, linear);
  if (median >= 50) return goOn(progress, height, height);  // not dim: nothing to lift
  const std::vector<float> ratios = liftRatios(median, amount);
  const int colours = coloursOf(channels);
  const LiftTables tables = liftTables(bitDepth);
  return inBands(height, threads, progress, [&](std::uint32_t first, std::uint32_t end) {
    Samples rows = s;
    const std::size_t from = static_cast<std::size_t>(first) * width, to = static_cast<std::size_t>(end) * width;
    for (std::size_t p = from; p < to; ++p) {
      const std::size_t i = p * channels;
      float lin[3];
      float most = 0;
      for (int c = 0; c < colours; ++c) {
        lin[c] = tables.linear[rawAt(rows, i + c)];
        most = std::max(most, lin[c]);
      }
      const float luminance = colours == 1 ? lin[0] : 0.2126f * lin[0] + 0.7152f * lin[1] + 0.0722f * lin[2];
      const float at = luminance * (kTable - 1);
      const int step = std::min(kTable - 2, static_cast<int>(at));
      float ratio = ratios[step] + (ratios[step + 1] - ratios[step]) * (at - step);
      if (most > 0) ratio = std::min(ratio, 1.0f / most);  // no channel past white: the hue stays
      for (int c = 0; c < colours; ++c) rows.set(i + c, tables.encodedAt(lin[c] * ratio));
    }
  });
}

bool guardNoise(const std::uint8_t* before, std::uint8_t* after, std::uint32_t width, std::uint32_t height,
                std::int32_t amount, int threads, StepProgress progress) {
  amount = clampedAmount(amount);
  const std::size_t count = static_cast<std::size_t>(width) * height;
  if (count == 0 || amount == 0) return true;
  // Not zeroed: the first pass writes every value, its pages touched first by the thread that fills them.
  const std::unique_ptr<float[]> planes(new float[3 * count]);
  float* mean = planes.get();
  float* square = mean + count;
  float* gain = square + count;
  inBands(height, threads, {}, [&](std::uint32_t first, std::uint32_t end) {
    for (std::size_t p = std::size_t{first} * width; p < std::size_t{end} * width; ++p) {
      const float b = luma8(before + 3 * p);
      mean[p] = b;
      square[p] = b * b;
      gain[p] = (luma8(after + 3 * p) + 1) / (b + 1);
    }
  });
  if (!goOn(progress, 0, height)) return false;
  boxMean(mean, width, height, kFlatnessRadius, threads);
  boxMean(square, width, height, kFlatnessRadius, threads);
  boxMean(gain, width, height, kGainRadius, threads);
  const float share = static_cast<float>(amount) / 100;
  return inBands(height, threads, progress, [&](std::uint32_t first, std::uint32_t end) {
    for (std::size_t p = std::size_t{first} * width; p < std::size_t{end} * width; ++p) {
      const float deviation = std::sqrt(std::max(0.0f, square[p] - mean[p] * mean[p]));
      const float flat = share * std::clamp((kTextured - deviation) / (kTextured - kFlat), 0.0f, 1.0f);
      if (flat <= 0) continue;
      for (int c = 0; c < 3; ++c) {
        const float own = after[3 * p + c];
        const float smooth = (before[3 * p + c] + 1) * gain[p] - 1;
        after[3 * p + c] = toByte(own + (smooth - own) * flat);
      }
    }
  });
}

bool giveBackTones(const std::uint8_t* before, std::uint8_t* after, std::uint32_t width, std::uint32_t height,
                   std::int32_t shadows, std::int32_t highlights, int threads, StepProgress progress) {
  const float dark = static_cast<float>(clampedAmount(shadows)) / 100;
  const float light = static_cast<float>(clampedAmount(highlights)) / 100;
  return inBands(height, threads, progress, [&](std::uint32_t first, std::uint32_t end) {
    for (std::size_t p = std::size_t{first} * width; p < std::size_t{end} * width; ++p) {
      const float tone = luma8(before + 3 * p);
      const float nearBlack = dark * std::clamp(1 - tone / kToneReach, 0.0f, 1.0f);
      const float nearWhite = light * std::clamp(1 - (255 - tone) / kToneReach, 0.0f, 1.0f);
      for (int c = 0; c < 3; ++c) {
        const float was = before[3 * p + c], now = after[3 * p + c];
        // Only what the filter took from a dark tone, or added to a bright one.
        if (now < was && nearBlack > 0) after[3 * p + c] = toByte(now + (was - now) * nearBlack);
        if (now > was && nearWhite > 0) after[3 * p + c] = toByte(now - (now - was) * nearWhite);
        // No channel clipped that the picture given to the filter did not have clipped.
        if (dark > 0 && after[3 * p + c] == 0 && was > 0) after[3 * p + c] = 1;
        if (light > 0 && after[3 * p + c] == 255 && was < 255) after[3 * p + c] = 254;
      }
    }
  });
}
