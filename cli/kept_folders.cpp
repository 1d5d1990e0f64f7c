// Folders kept under the output folder (see kept_folders.h).
#include "cli/kept_folders.h"

#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#include <set>

#include "imagefiles/file_names.h"

namespace {

// Splits at each '/', so a leading, doubled or trailing slash gives an empty part: "/archive/b"
// becomes "", "archive", "b".
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  for (std::size_t at = 0; at <= path.size();) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    parts.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return parts;
}

// Empty both for a bare file name and for a file directly under the root.
std::string folderOfPath(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// `folder` and each folder above it that is missing, from the top down.
bool makeFolderChain(const std::string& folder, std::string& error) {
  // The search starts at 1 so that an absolute path's leading '/' does not give an empty first
  // part: "/out/a" makes "/out", then "/out/a". The last round has `at` at npos, which takes the
  // whole string.
  for (std::size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
    const std::string part = folder.substr(0, at);
    struct stat info {};
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
      error = "cannot make the folder " + quoted(part) + ": " + std::strerror(errno);
      return false;
    }
    // EEXIST does not tell a folder from a file; stat does, and it follows a symbolic link to a
    // folder.
    if (stat(part.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      error = "cannot make the folder " + quoted(part) + ": a file of that name is in the way";
      return false;
    }
    if (at == std::string::npos) return true;
  }
}

}  // namespace

bool keptFolder(const std::string& input, std::string& folder, std::string& error) {
  std::vector<std::string> parts = components(folderOfPath(input));
  std::vector<std::string> kept;
  for (const std::string& part : parts) {
    // Dropping the empty parts is what turns an absolute path into one relative to the output
    // folder.
    if (part.empty() || part == ".") continue;
    if (part != "..") {
      kept.push_back(part);
      continue;
    }
    if (kept.empty()) {
      error =
          "--keep-folders cannot keep its folder: the path climbs out of the folder the command runs in "
          "with '..' (run quenta from a folder above, or name the file by its absolute path)";
      return false;
    }
    // Resolved by text alone, without looking at the disk: "a/../b" leaves "b" even where "a" is a
    // symbolic link.
    kept.pop_back();
  }
  folder.clear();
  for (const std::string& part : kept) folder += part + "/";
  return true;
}

bool makeKeptFolders(const std::vector<PlannedFile>& plan, std::string& error) {
  std::set<std::string> made;
  for (const PlannedFile& file : plan) {
    if (!file.refusal.empty() || !file.skipped.empty()) continue;
    for (const std::string* target : {&file.output, &file.compare}) {
      const std::string folder = folderOfPath(*target);
      // The insert comes last, so only folders that need making are recorded, and each is tried
      // once however many pages share it.
      if (target->empty() || *target == kStandardStream || folder.empty() || !made.insert(folder).second) continue;
      if (!makeFolderChain(folder, error)) return false;
    }
  }
  return true;
}
