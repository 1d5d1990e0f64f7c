// The pictures of folders and their subfolders (see folder_inputs.h).
#include "cli/folder_inputs.h"

#include <dirent.h>
#include <sys/stat.h>
#include <algorithm>
#include <set>
#include <utility>

#include "cli/output_plan.h"
#include "imagefiles/file_names.h"
#include "imagefiles/image_files.h"

namespace {

using FolderId = std::pair<dev_t, ino_t>;

struct Walk {
  std::set<FolderId> skipped;  // the run's output folders, which hold no inputs
  std::vector<std::string>* paths;
};

std::string joined(const std::string& folder, const std::string& name) {
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The names in a folder, sorted; false when it cannot be read.
bool namesIn(const std::string& folder, std::vector<std::string>& names) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return false;
  while (const dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
  closedir(dir);
  std::sort(names.begin(), names.end());
  return true;
}

void walk(const std::string& folder, Walk& state) {
  std::vector<std::string> names;
  if (!namesIn(folder, names)) {
    state.paths->push_back(folder);
    return;
  }
  for (const std::string& name : names) {
    if (name[0] == '.') continue;  // ".", "..", and hidden files and folders (a stale temporary among them)
    const std::string path = joined(folder, name);
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      if (!state.skipped.count({info.st_dev, info.st_ino})) walk(path, state);
      continue;
    }
    // A link to a picture is taken as the picture; a link to a folder is not followed (it may loop),
    // and a FIFO or device named like a picture is no picture.
    if (S_ISLNK(info.st_mode) && stat(path.c_str(), &info) != 0) continue;
    if (!S_ISREG(info.st_mode) || kindForExtension(name) == ImageKind::Unknown || isEarlierOutput(path)) continue;
    state.paths->push_back(path);
  }
}

}  // namespace

void addFolderPictures(const std::string& folder, const std::vector<std::string>& skipped,
                       std::vector<std::string>& paths) {
  Walk state;
  state.paths = &paths;
  for (const std::string& output : skipped) {
    struct stat info {};
    if (!output.empty() && stat(output.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
      state.skipped.insert({info.st_dev, info.st_ino});
  }
  walk(folder, state);
}
