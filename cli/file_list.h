// Lists of input files and shards of them, for archives larger than one
// machine: every shard process reads the same list and keeps its own part.
// Main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/output_plan.h"

// Appends the paths of a list file (one a line; "-" reads standard input).
// Empty lines are passed over; a line is otherwise taken exactly as written
// (spaces and all), apart from a Windows line end, a UTF-8 byte-order mark
// before the first, and a $'...' word, which names any bytes (see list_form.h).
bool readFileList(const std::string& source, std::vector<std::string>& paths, std::string& error);

struct Shard {
  std::uint32_t index = 1;  // 1..count
  std::uint32_t count = 1;
};

// "K/N" with 1 <= K <= N.
bool parseShard(const std::string& text, Shard& shard, std::string& error);
// Whether the file belongs to the shard. The split is by a hash of the path
// (the bytes a $'...' word names), so it does not depend on the list's order or on its other lines: a
// file stays in its shard when others are added.
bool inShard(const std::string& path, const Shard& shard);
// The part, 1..count, that the path falls in when the inputs are split in `count`.
std::uint32_t shardIndexOf(const std::string& path, std::uint32_t count);
// Keeps the planned files of the shard; `inputs` are the paths the plan was made from, in order.
void keepShard(std::vector<PlannedFile>& plan, const std::vector<std::string>& inputs, const Shard& shard);
