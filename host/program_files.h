// Files that ship beside the running program (the plug-in beside the runner
// and the command), found from the program's own path, not the working folder.
#pragma once

#include <string>

// `file` in the running program's folder; `file` itself when that folder cannot be told.
std::string besideThisProgram(const char* file);
