// The settings of a run's records (see run_settings.h).
#include "cli/run_settings.h"

#include <cstdio>

#include "cli/run_report.h"

namespace {

std::string flag(bool value) { return value ? "true" : "false"; }

// An empty option becomes a bare null; otherwise jsonString adds the quotes and the escaping.
std::string textOrNull(const std::string& text) { return text.empty() ? "null" : jsonString(text); }

// Negative means not given. An explicit 0 stays 0, so the two can be told apart in the record.
std::string amountOrNull(int amount) { return amount < 0 ? "null" : std::to_string(amount); }

}  // namespace

// Builds members without outer braces or a leading comma, because recordLine joins them to the end
// of each record. The "settings" object is closed before "version", which stands beside it.
std::string settingsRecord(const CliOptions& options) {
  char megapixels[32];
  // %g drops trailing zeros: 100 is written as 100 and 0.5 as 0.5. It keeps six significant
  // digits.
  std::snprintf(megapixels, sizeof megapixels, "%g", options.maxMegapixels);
  std::string out = "\"settings\":{\"quality\":" + std::to_string(options.quality);
  out += ",\"strength\":" + std::to_string(options.strength);
  out += ",\"keep_colour\":" + flag(options.keepColour);
  // The look and each step as given (null: not given, the look's own amount).
  out += ",\"look\":" + textOrNull(options.look) + ",\"paper\":" + flag(options.paper);
  out += ",\"lift\":" + amountOrNull(options.lift) + ",\"noise_guard\":" + amountOrNull(options.noiseGuard);
  out += ",\"shadows\":" + amountOrNull(options.shadows) + ",\"highlights\":" + amountOrNull(options.highlights);
  out += ",\"png_compression\":" + (options.pngCompression < 0 ? "null" : std::to_string(options.pngCompression));
  out += ",\"format\":" + textOrNull(options.format);
  out += ",\"compare\":" + textOrNull(options.compare);
  out += ",\"keep_folders\":" + flag(options.keepFolders);
  out += ",\"skip_existing\":" + flag(options.skipExisting);
  out += ",\"shard\":" + textOrNull(options.shard);
  out += std::string(",\"max_megapixels\":") + megapixels + "}";
  return out + ",\"version\":\"" + QUENTA_VERSION + "\"";
}
