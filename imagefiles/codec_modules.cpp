// Loading the codec modules (see codec_modules.h).
#include "imagefiles/codec_modules.h"

#include <dlfcn.h>
#include <unistd.h>
#include <vector>

namespace {

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Beside the object that holds this code (the command, or the host's Lua
// module), or in lib/quenta/ beside its bin/; by its RUNPATH last. Named in
// full because a sanitizer's dlopen searches its own RUNPATH, not its caller's.
void* openModule(const char* file) {
  std::vector<std::string> folders;
  Dl_info self{};
  if (dladdr(reinterpret_cast<void*>(&loadCodecModule), &self) && self.dli_fname && self.dli_fname[0] == '/')
    folders.push_back(folderOf(self.dli_fname));
  char program[4096];
  const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
  if (length > 0) folders.push_back(folderOf(std::string(program, static_cast<std::size_t>(length))));
  for (const std::string& folder : folders)
    for (const char* under : {"", "../lib/quenta/"}) {
      void* handle = dlopen((folder + under + file).c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle) return handle;
    }
  return dlopen(file, RTLD_NOW | RTLD_LOCAL);
}

}  // namespace

const void* loadCodecModule(const char* file, const char* entry, const char* kinds, std::string& why) {
  void* handle = openModule(file);  // kept for the process: its functions stay in use
  if (!handle) {
    why = std::string(kinds) + " need " + file + ", which cannot be loaded (" + dlerror() + "); install quenta again";
    return nullptr;
  }
  using Entry = const void* (*)();
  const auto table = reinterpret_cast<Entry>(dlsym(handle, entry));
  const void* functions = table ? table() : nullptr;
  if (!functions) why = std::string(file) + " is not this command's module for " + kinds + "; install quenta again";
  return functions;
}
