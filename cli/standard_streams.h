// Standard input and output as image files. The readers, the metadata copy and
// the writers work on paths, so standard input is first copied to a private
// temporary file, and an output for standard output is made in one and then
// sent. Main thread only (the temporaries are registered with the signal handlers).
#pragma once

#include <string>

#include "cli/atomic_write.h"

// Copies all of standard input to a new temporary file; its path in `path`.
// Refuses a terminal: an image is piped or redirected in.
bool copyStandardInput(std::string& path, std::string& error);
// Removes that copy.
void removeStandardInputCopy(const std::string& path);
// Whether standard output is a terminal, where no image should be sent.
bool standardOutputIsTerminal();
// Fills a temporary file with `write`, asks `guard`, then sends the file to standard output.
bool writeToStandardOutput(const FileWriter& write, const RenameGuard& guard, std::string& error);
