// Input lists and shards (see file_list.h).
#include "cli/file_list.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

#include "cli/list_form.h"
#include "imagefiles/file_names.h"

namespace {

// A list made with find -print0 is one long line of paths that the system would cut at the first NUL.
bool readLines(std::istream& in, const std::string& shownAs, std::vector<std::string>& paths, std::string& error) {
  std::string line;
  for (std::uint64_t number = 1; std::getline(in, line); ++number) {
    // An editor on Windows starts a UTF-8 list with a byte-order mark, which is no part of the first path.
    if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find('\0') != std::string::npos) {
      error = "line " + std::to_string(number) + " of " + shownAs +
              " holds a NUL byte: give one path a line (find -print, not -print0)";
      return false;
    }
    std::string path, why;
    if (!pathOfListLine(line, path, why)) {
      error = "line " + std::to_string(number) + " of " + shownAs + ": " + why;
      return false;
    }
    // A line is a path, never a stream: "-" is the file of that name.
    if (path == kStandardStream) path = "./-";
    if (!path.empty()) paths.push_back(path);
  }
  return true;
}

// 64-bit FNV-1a: fixed by its definition, so every machine and every build splits alike.
std::uint64_t pathHash(const std::string& path) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : path) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

bool parseCount(const std::string& text, std::uint32_t& value) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  value = static_cast<std::uint32_t>(std::stoul(text));
  return true;
}

}  // namespace

bool readFileList(const std::string& source, std::vector<std::string>& paths, std::string& error) {
  if (source == kStandardStream) {
    if (!readLines(std::cin, "the list on standard input", paths, error)) return false;
    if (!std::cin.bad()) return true;
    error = "cannot read the list of files from standard input";
    return false;
  }
  std::ifstream in(source);
  if (!in) {
    error = "cannot open the list of files " + quoted(source) + ": " + std::strerror(errno);
    return false;
  }
  if (!readLines(in, "the list " + quoted(source), paths, error)) return false;
  if (!in.bad()) return true;
  error = "cannot read the list of files " + quoted(source);
  return false;
}

bool parseShard(const std::string& text, Shard& shard, std::string& error) {
  const std::size_t slash = text.find('/');
  const bool ok = slash != std::string::npos && parseCount(text.substr(0, slash), shard.index) &&
                  parseCount(text.substr(slash + 1), shard.count) && shard.index >= 1 && shard.index <= shard.count;
  if (!ok) error = "--shard " + quoted(text) + ": give K/N with 1 <= K <= N, e.g. --shard 3/8";
  return ok;
}

std::uint32_t shardIndexOf(const std::string& path, std::uint32_t count) {
  return static_cast<std::uint32_t>(pathHash(path) % count) + 1;
}

bool inShard(const std::string& path, const Shard& shard) { return shardIndexOf(path, shard.count) == shard.index; }

void keepShard(std::vector<PlannedFile>& plan, const std::vector<std::string>& inputs, const Shard& shard) {
  if (shard.count <= 1 || plan.size() != inputs.size()) return;
  std::vector<PlannedFile> kept;
  for (std::size_t i = 0; i < plan.size(); ++i)
    if (inShard(inputs[i], shard)) kept.push_back(plan[i]);
  plan.swap(kept);
}
