// Path helpers (see file_names.h).
#include "imagefiles/file_names.h"

#include <algorithm>
#include <cctype>

// Path helpers that work on the text alone and split at '/', without asking the file system.
// lowerExtension goes through baseName first, so a dot in a folder's name is not taken for the
// start of an extension.
std::string quoted(const std::string& path) { return "'" + path + "'"; }

std::string baseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // For "/a.png" the part before the slash is empty, so the root is named outright.
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string lowerExtension(const std::string& path) {
  const std::string name = baseName(path);
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) return std::string();
  std::string ext = name.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}
