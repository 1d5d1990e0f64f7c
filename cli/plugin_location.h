// Where the quenta command finds the plug-in by default: beside itself in a
// build tree, in the private library folder of an installed tree (which may
// have been moved anywhere). Main thread.
#pragma once

#include <string>

// The path of the plug-in to load, or empty with `error` saying where it was looked for.
std::string defaultPluginPath(std::string& error);
