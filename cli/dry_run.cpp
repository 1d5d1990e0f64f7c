// The lines of a dry run (see dry_run.h).
#include "cli/dry_run.h"

#include "cli/file_reason.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Prints a finished plan, one line for each file, and counts how each would end, without touching
// the files themselves. The wording helpers build the line; the loop then sorts the same file into
// skipped, refused or written, and the counts feed the summary and the exit status.
std::string inputName(const PlannedFile& file) {
  if (!file.shownAs.empty()) return file.shownAs;
  return file.input.empty() ? "the built-in sample page" : file.input;
}

// Skipped is tested before refused, the same order as the counting below; change both together or
// the lines and the summary disagree.
std::string whatHappens(const PlannedFile& file) {
  if (!file.skipped.empty()) return inputName(file) + ": skip: " + file.skipped;
  if (!file.refusal.empty())
    return inputName(file) + (file.refusalReason == FileReason::Collision ? ": collision: " : ": refused: ") +
           file.refusal;
  const std::string output = file.output == kStandardStream ? "standard output" : file.output;
  return inputName(file) + " -> " + output + (file.compare.empty() ? "" : ", compare " + file.compare);
}

// The label holds the input's own part, not the one this run does: with 8 parts, an input in part
// 3 shows (shard 3/8).
std::string shardLabel(const std::string& input, const Shard& shard) {
  if (shard.count <= 1) return std::string();
  return " (shard " + std::to_string(shardIndexOf(input, shard.count)) + "/" + std::to_string(shard.count) + ")";
}

}  // namespace

int showDryRun(const std::vector<PlannedFile>& plan, const std::vector<std::string>& inputs, const Shard& shard,
               bool quiet) {
  int written = 0, skipped = 0, refused = 0, inShardCount = 0;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const PlannedFile& file = plan[i];
    // The shard is chosen by the path as given; a plan entry beyond the inputs uses its own.
    const std::string input = i < inputs.size() ? inputs[i] : file.input;
    std::printf("%s%s\n", whatHappens(file).c_str(), shardLabel(input, shard).c_str());
    if (!file.skipped.empty()) {
      ++skipped;
    } else if (!file.refusal.empty()) {
      ++refused;
    } else {
      ++written;
    }
    if (shard.count > 1 && inShard(input, shard)) ++inShardCount;
  }
  // A stream's error flag stays set, so one check after the loop covers every line.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "quenta: cannot write to standard output: %s\n", std::strerror(errno));
    return 1;
  }
  if (!quiet) {
    std::string line = "quenta: dry run, nothing was written: " + std::to_string(plan.size()) +
                       (plan.size() == 1 ? " input, " : " inputs, ") + std::to_string(written) + " to write, " +
                       std::to_string(skipped) + " skipped, " + std::to_string(refused) + " refused";
    if (shard.count > 1)
      line += "; shard " + std::to_string(shard.index) + "/" + std::to_string(shard.count) + " holds " +
              std::to_string(inShardCount);
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  return refused > 0 ? 1 : 0;
}
