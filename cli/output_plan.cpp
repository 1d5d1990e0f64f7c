// Output names and the checks that keep outputs off inputs (see output_plan.h).
#include "cli/output_plan.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "cli/kept_folders.h"
#include "imagefiles/file_names.h"
#include "imagefiles/image_files.h"
#include "imagefiles/image_source.h"

namespace {

const char kSampleName[] = "quenta-sample.png";
// The name standard input goes by in a folder of outputs.
const char kStandardInputName[] = "stdin";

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

// Half the descriptors this process may have, kKeptInputs at most: the others are for the work itself.
std::size_t keptInputLimit() {
  static const std::size_t limit = [] {
    rlimit descriptors{};
    if (getrlimit(RLIMIT_NOFILE, &descriptors) != 0 || descriptors.rlim_cur == RLIM_INFINITY) return kKeptInputs;
    return std::min<std::size_t>(kKeptInputs, static_cast<std::size_t>(descriptors.rlim_cur / 2));
  }();
  return limit;
}

// The input opened by its path, kept for its job while the run may keep
// descriptors; its kind by its content, else by its name.
ImageKind openPlannedInput(PlannedFile& file, std::size_t& kept) {
  auto input = std::make_shared<InputFile>();
  std::string ignored;  // the job says why an input cannot be read
  ImageKind byContent = ImageKind::Unknown;
  if (kept < keptInputLimit() && openInputFile(file.input, *input, ignored)) {
    byContent = sniffInputKind(*input);
    file.opened = std::move(input);
    ++kept;
  } else if (kept >= keptInputLimit()) {
    byContent = sniffImageKind(file.input);
  }
  return byContent != ImageKind::Unknown ? byContent : kindForExtension(file.input);
}

// Where one target lands: `given` is -o or --compare (empty: `fallback`).
bool placeTarget(const std::string& given, bool single, bool formatGiven, const std::string& name,
                 const std::string& fallback, std::string& target, std::string& error) {
  if (given.empty()) {
    target = fallback;
    return true;
  }
  if (given == kStandardStream) {
    if (!single) {
      error = "-o - (standard output) takes one input, not several";
      return false;
    }
    target = given;
    return true;
  }
  if (isFolder(given) || given.back() == '/') {
    target = inFolder(given, name);
    return true;
  }
  if (!single) {
    error =
        quoted(given) + " is not a folder: with several images it must name a folder (end it with / to have it made)";
    return false;
  }
  if (kindForExtension(given) == ImageKind::Unknown && !formatGiven) {
    error = quoted(given) + ": the name must end in " + knownExtensions() +
            " (or name an existing folder, or give --format)";
    return false;
  }
  target = given;
  return true;
}

std::string compareName(const std::string& name) {
  const std::size_t dot = name.find_last_of('.');
  return (dot == std::string::npos || dot == 0 ? name : name.substr(0, dot)) + ".compare.jpg";
}

// `name` with the extension of `kind`: its own when it says that kind, else the kind's in place of an image extension.
std::string nameAs(const std::string& name, ImageKind kind) {
  const ImageKind named = kindForExtension(name);
  if (named == kind) return name;
  const std::size_t dot = name.find_last_of('.');
  const std::string stem = named != ImageKind::Unknown && dot != std::string::npos ? name.substr(0, dot) : name;
  return stem + "." + extensionOf(kind);
}

// The kind written: --format, else the output name's extension, else the input's own kind.
ImageKind outputKindOf(const PlanRequest& request, const PlannedFile& file, ImageKind inputKind) {
  if (request.format != ImageKind::Unknown) return request.format;
  // Into a folder the input's name is kept, whatever its extension says; a file name chooses the kind.
  const ImageKind named = file.output == kStandardStream ? ImageKind::Unknown : kindForExtension(file.output);
  return named == ImageKind::Unknown ? inputKind : named;
}

bool planOne(const PlanRequest& request, const std::string& input, PlannedFile& file, std::size_t& opened,
             std::string& error) {
  const bool single = request.inputs.size() <= 1;
  const bool fromStandardInput = input == kStandardStream;
  file.input = input;
  if (fromStandardInput) {
    file.shownAs = "standard input";
    file.inputDescriptor = request.standardInput.fd;
  }
  const ImageKind kind = input.empty()       ? ImageKind::Png
                         : fromStandardInput ? request.standardInput.kind
                                             : openPlannedInput(file, opened);
  const ImageKind written = request.format != ImageKind::Unknown ? request.format : kind;
  std::string name = input.empty() ? kSampleName : baseName(input);
  if (fromStandardInput) name = std::string(kStandardInputName) + "." + extensionOf(written);
  // --format renames: an output's extension always says what it holds.
  if (request.format != ImageKind::Unknown) name = nameAs(name, request.format);
  const std::string source = input.empty() ? name : folderPart(input) + name;
  // Standard input goes to standard output unless -o says otherwise, as filters do.
  const std::string fallback = fromStandardInput ? kStandardStream : enhancedName(source, written);
  if (request.compare == kStandardStream) {
    error = "--compare cannot go to standard output: name a file or a folder";
    return false;
  }
  const bool formatGiven = request.format != ImageKind::Unknown;
  std::string kept;
  if (request.keepFolders && !input.empty() && !fromStandardInput && !keptFolder(input, kept, file.refusal)) {
    file.refusalReason = FileReason::Unsupported;  // a path this run cannot mirror, whenever it runs
    return true;
  }
  if (!placeTarget(request.output, single, formatGiven, kept + name, fallback, file.output, error)) return false;
  const std::string shownName = file.output == kStandardStream ? name : baseName(file.output);
  if (!placeTarget(request.compare, single, false, kept + compareName(shownName), "", file.compare, error))
    return false;
  if (!file.compare.empty() && file.output != kStandardStream && pathKey(file.compare) == pathKey(file.output)) {
    error = "-o and --compare both name " + quoted(file.output) + ": give the before/after picture a name of its own";
    return false;
  }
  file.outputKind = outputKindOf(request, file, kind);
  return true;
}

// The file an earlier run made `input` from: NAME.EXT (or NAME) beside NAME.enhanced.EXT. Empty when none.
std::string earlierRunSource(const std::string& input) {
  const std::string name = baseName(input);
  const std::size_t mark = name.rfind(".enhanced.");
  if (mark == std::string::npos || mark == 0) return std::string();
  const std::string extension = name.substr(mark + std::strlen(".enhanced."));
  if (extension.empty() || extension.find('.') != std::string::npos) return std::string();
  const std::string stem = folderPart(input) + name.substr(0, mark);
  std::pair<dev_t, ino_t> self, other;
  if (!identity(input, self)) return std::string();
  // The source kept its extension, had none that said its kind, or was written in another format (--format).
  std::vector<std::string> candidates{stem + "." + extension, stem};
  for (const std::string& spelling : imageExtensions()) {
    std::string upper = spelling;
    for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
    candidates.push_back(stem + "." + spelling);
    candidates.push_back(stem + "." + upper);
  }
  for (const std::string& candidate : candidates) {
    if (identity(candidate, other) && other != self && !isFolder(candidate)) return candidate;
  }
  return std::string();
}

// An earlier run's output given again (a second `quenta *.png`) is passed over, so the re-run redoes the first.
void skipEarlierOutputs(std::vector<PlannedFile>& plan) {
  for (PlannedFile& file : plan) {
    if (file.input.empty() || !file.shownAs.empty()) continue;
    const std::string source = earlierRunSource(file.input);
    if (!source.empty()) file.skipped = "the enhanced output of " + quoted(source) + " by an earlier run";
  }
}

const char kKeepFoldersHint[] = " (--keep-folders keeps each input's folder under -o FOLDER/)";

// Two inputs of one name in different folders: --keep-folders is the way out.
bool sameName(const std::string& input, const std::string& other) {
  return baseName(input) == baseName(other) && folderPart(input) != folderPart(other);
}

// A word the shell takes as it is: in single quotes unless it is plain.
std::string shellWord(const std::string& word) {
  const char plain[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_./-+=:,@%";
  if (!word.empty() && word[0] != '-' && word.find_first_not_of(plain) == std::string::npos) return word;
  std::string quotedWord = "'";
  for (char c : word) quotedWord += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quotedWord + "'";
}

// The find command that lists the pictures of a folder and its subfolders, every kind read, in any case.
std::string findCommand(const std::string& folder) {
  std::string command = "find " + shellWord(folder[0] == '-' ? "./" + folder : folder) + " -type f \\(";
  const std::vector<std::string> extensions = imageExtensions();
  for (std::size_t i = 0; i < extensions.size(); ++i)
    command += (i ? " -o -iname '*." : " -iname '*.") + extensions[i] + "'";
  return command + " \\)";
}

// A folder is not taken whole unless --recursive says so: the line says how to take the pictures in it.
// With --recursive a folder still here is one that could not be read.
void refuseFolders(std::vector<PlannedFile>& plan, bool recursive) {
  for (PlannedFile& file : plan) {
    if (file.input.empty() || !file.shownAs.empty() || !isFolder(file.input)) continue;
    if (recursive) {
      DIR* folder = opendir(file.input.c_str());
      file.refusalReason = FileReason::Io;
      file.refusal =
          "cannot read the folder: " + std::string(folder ? "its entries could not be listed" : std::strerror(errno));
      if (folder) closedir(folder);
      continue;
    }
    file.refusalReason = FileReason::Unsupported;
    file.refusal = "it is a folder; to enhance the pictures in it and in its subfolders: quenta --recursive " +
                   shellWord(file.input[0] == '-' ? "./" + file.input : file.input) + " (or " +
                   findCommand(file.input) + " | quenta --files-from -)";
  }
}

// Refuses every target that is an input (standard input too, when it is a
// redirected file) or was already given to an earlier file.
void refuseCollisions(const StandardInputCopy& standardInput, std::vector<PlannedFile>& plan) {
  std::set<std::pair<dev_t, ino_t>> inputs;
  for (const PlannedFile& file : plan) {
    std::pair<dev_t, ino_t> id;
    if (file.input == kStandardStream) {
      if (standardInput.isFile)
        inputs.insert({static_cast<dev_t>(standardInput.device), static_cast<ino_t>(standardInput.inode)});
    } else if (!file.input.empty() && file.skipped.empty() && identity(file.input, id)) {
      inputs.insert(id);
    }
  }
  std::map<std::string, std::string> taken;  // where each target goes -> the input it is made from
  for (PlannedFile& file : plan) {
    for (const std::string* target : {&file.output, &file.compare}) {
      if (target->empty() || *target == kStandardStream || !file.refusal.empty() || !file.skipped.empty()) continue;
      std::pair<dev_t, ino_t> id;
      file.refusalReason = FileReason::Collision;
      if (identity(*target, id) && inputs.count(id)) {
        file.refusal = "its output " + quoted(*target) + " is an input file, which is never overwritten";
      } else if (const auto [other, fresh] = taken.emplace(pathKey(*target), file.input); !fresh) {
        file.refusal = "its output " + quoted(*target) + " is also the output of another file of this run, " +
                       quoted(other->second) + (sameName(file.input, other->second) ? kKeepFoldersHint : "");
      } else if (isFolder(*target)) {
        file.refusal = "its output " + quoted(*target) + " is a folder";
      } else {
        file.refusalReason = FileReason::None;
      }
    }
  }
}

// Makes `folder` and any missing folder above it.
bool makeFolders(const std::string& folder, std::string& error) {
  for (std::size_t at = folder.find('/', 1); at != std::string::npos; at = folder.find('/', at + 1)) {
    const std::string part = folder.substr(0, at);
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
      error = "cannot make the folder " + quoted(part) + ": " + std::strerror(errno);
      return false;
    }
  }
  if (mkdir(folder.c_str(), 0777) == 0 || (errno == EEXIST && isFolder(folder))) return true;
  error = "cannot make the folder " + quoted(folder) + ": " + std::strerror(errno);
  return false;
}

}  // namespace

const char kStandardStream[] = "-";

bool isEarlierOutput(const std::string& path) { return !earlierRunSource(path).empty(); }

bool makeOutputFolders(const PlanRequest& request, std::string& error) {
  for (const std::string& given : {request.output, request.compare}) {
    if (given.empty() || given.back() != '/' || isFolder(given)) continue;
    if (!makeFolders(given.substr(0, given.find_last_not_of('/') + 1), error)) return false;
  }
  return true;
}

bool outputsExist(const PlannedFile& file) {
  struct stat info {};
  if (file.output.empty() || file.output == kStandardStream) return false;
  const bool output = stat(file.output.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  return output && (file.compare.empty() || (stat(file.compare.c_str(), &info) == 0 && S_ISREG(info.st_mode)));
}

std::string existingOutputLine(const PlannedFile& file) {
  return "its output " + quoted(file.output) + " exists (--skip-existing)";
}

void skipExistingOutputs(std::vector<PlannedFile>& plan) {
  for (PlannedFile& file : plan)
    if (file.refusal.empty() && file.skipped.empty() && outputsExist(file)) file.skipped = existingOutputLine(file);
}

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
  if (std::count(inputs.begin(), inputs.end(), kStandardStream) > 1) {
    error = "standard input (-) can be read only once";
    return false;
  }
  if (request.keepFolders && (request.output.empty() || request.output == kStandardStream ||
                              (request.output.back() != '/' && !isFolder(request.output)))) {
    error = "--keep-folders keeps each input's folder under the output folder: give -o FOLDER/";
    return false;
  }
  std::size_t kept = 0;
  for (const std::string& input : inputs) {
    PlannedFile file;
    if (!planOne(request, input, file, kept, error)) return false;
    plan.push_back(file);
  }
  skipEarlierOutputs(plan);
  refuseFolders(plan, request.recursive);
  refuseCollisions(request.standardInput, plan);
  return true;
}

std::string dropRepeatedInputs(std::vector<std::string>& inputs) {
  std::set<std::string> seen;
  std::vector<std::string> kept, dropped;
  for (const std::string& input : inputs) {
    // Standard input named twice is a mistake of its own, said when the plan is made.
    if (input.empty() || input == kStandardStream || seen.insert(pathKey(input)).second) {
      kept.push_back(input);
    } else {
      dropped.push_back(input);
    }
  }
  if (dropped.empty()) return std::string();
  inputs.swap(kept);
  std::string line = std::to_string(dropped.size()) + (dropped.size() == 1 ? " input was" : " inputs were") +
                     " named more than once and " + (dropped.size() == 1 ? "is" : "are") + " enhanced once: ";
  constexpr std::size_t kNamesShown = 5;
  for (std::size_t i = 0; i < dropped.size() && i < kNamesShown; ++i) line += (i ? ", " : "") + quoted(dropped[i]);
  if (dropped.size() > kNamesShown) line += " and " + std::to_string(dropped.size() - kNamesShown) + " more";
  return line;
}
