// Output names and the checks that keep outputs off inputs (see output_plan.h).
#include "cli/output_plan.h"

#include <set>
#include <sys/stat.h>

#include "imagefiles/file_names.h"
#include "imagefiles/image_files.h"

namespace {

const char kSampleName[] = "quenta-sample.png";

bool isFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string folderPart(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string inFolder(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The file's identity: device and inode, so that other spellings and hard links of one file match.
bool identity(const std::string& path, std::pair<dev_t, ino_t>& id) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return false;
  id = {info.st_dev, info.st_ino};
  return true;
}

// A spelling of a not yet existing path that equals any other spelling of it: its folder's identity and its name.
std::string pathKey(const std::string& path) {
  std::pair<dev_t, ino_t> id;
  const std::string folder = folderPart(path);
  if (!identity(folder.empty() ? "." : folder, id)) return path;
  return std::to_string(id.first) + ":" + std::to_string(id.second) + "/" + baseName(path);
}

ImageKind inputKind(const std::string& input) {
  const ImageKind byContent = sniffImageKind(input);
  return byContent != ImageKind::Unknown ? byContent : kindForExtension(input);
}

// Where one target lands: `given` is -o or --compare (empty: `fallback`).
bool placeTarget(const std::string& given, bool single, const std::string& name, const std::string& fallback,
                 std::string& target, std::string& error) {
  if (given.empty()) {
    target = fallback;
    return true;
  }
  if (isFolder(given) || given.back() == '/') {
    target = inFolder(given, name);
    return true;
  }
  if (!single) {
    error = quoted(given) + " is not a folder: with several images it must name an existing folder";
    return false;
  }
  if (kindForExtension(given) == ImageKind::Unknown) {
    error = quoted(given) + ": the name must end in .png, .jpg, .jpeg, .tif or .tiff (or name an existing folder)";
    return false;
  }
  target = given;
  return true;
}

std::string compareName(const std::string& name) {
  const std::size_t dot = name.find_last_of('.');
  return (dot == std::string::npos || dot == 0 ? name : name.substr(0, dot)) + ".compare.jpg";
}

bool planOne(const PlanRequest& request, const std::string& input, PlannedFile& file, std::string& error) {
  const bool single = request.inputs.size() <= 1;
  const ImageKind kind = input.empty() ? ImageKind::Png : inputKind(input);
  const std::string name = input.empty() ? kSampleName : baseName(input);
  const std::string fallback = input.empty() ? enhancedName(kSampleName, kind) : enhancedName(input, kind);
  file.input = input;
  if (!placeTarget(request.output, single, name, fallback, file.output, error)) return false;
  if (!placeTarget(request.compare, single, compareName(baseName(file.output)), "", file.compare, error)) return false;
  // Into a folder the input's name is kept, whatever its extension says; a file name chooses the kind.
  const ImageKind named = kindForExtension(file.output);
  file.outputKind = named == ImageKind::Unknown ? kind : named;
  return true;
}

// Refuses every target that is an input or was already given to an earlier file.
void refuseCollisions(std::vector<PlannedFile>& plan) {
  std::set<std::pair<dev_t, ino_t>> inputs;
  for (const PlannedFile& file : plan) {
    std::pair<dev_t, ino_t> id;
    if (!file.input.empty() && identity(file.input, id)) inputs.insert(id);
  }
  std::set<std::string> taken;
  for (PlannedFile& file : plan) {
    for (const std::string* target : {&file.output, &file.compare}) {
      if (target->empty() || !file.refusal.empty()) continue;
      std::pair<dev_t, ino_t> id;
      if (identity(*target, id) && inputs.count(id)) {
        file.refusal = "its output " + quoted(*target) + " is an input file, which is never overwritten";
      } else if (!taken.insert(pathKey(*target)).second) {
        file.refusal = "its output " + quoted(*target) + " is also the output of another file of this run";
      } else if (isFolder(*target)) {
        file.refusal = "its output " + quoted(*target) + " is a folder";
      }
    }
  }
}

}  // namespace

std::string enhancedName(const std::string& input, ImageKind kind) {
  const std::string name = baseName(input);
  const std::size_t dot = name.find_last_of('.');
  const bool known = dot != std::string::npos && dot > 0 && kindForExtension(name) == kind;
  const std::string stem = known ? name.substr(0, dot) : name;
  const std::string extension = known ? name.substr(dot + 1) : extensionOf(kind);
  return folderPart(input) + stem + ".enhanced." + extension;
}

bool planOutputs(const PlanRequest& request, std::vector<PlannedFile>& plan, std::string& error) {
  plan.clear();
  const std::vector<std::string> inputs = request.inputs.empty() ? std::vector<std::string>{""} : request.inputs;
  for (const std::string& input : inputs) {
    PlannedFile file;
    if (!planOne(request, input, file, error)) return false;
    plan.push_back(file);
  }
  refuseCollisions(plan);
  return true;
}
