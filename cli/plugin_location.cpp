// The plug-in's place relative to the command (see plugin_location.h).
#include "cli/plugin_location.h"

#include <unistd.h>

#include "host/program_files.h"

namespace {

const char kPluginFile[] = "quenta.so";
// From the installed command's folder to the plug-in (cmake/QuentaInstall.cmake).
const char kInstalledPlugin[] = "../lib/quenta/quenta.so";

}  // namespace

std::string defaultPluginPath(std::string& error) {
  const std::string beside = besideThisProgram(kPluginFile);
  const std::string installed = besideThisProgram(kInstalledPlugin);
  for (const std::string& path : {beside, installed})
    if (access(path.c_str(), R_OK) == 0) return path;
  error = "cannot find the plug-in: neither '" + beside + "' nor '" + installed +
          "' exists; install quenta again (cmake --install, or its package), or name the plug-in with --plugin PATH";
  return std::string();
}
