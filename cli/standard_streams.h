// Standard input and output as image files. Standard input is first copied to
// a file that has no name (see temporary_file.h; an unlinked one where the
// folder has no unnamed files), which the job reads by its descriptor and
// which ends with the process; an output for standard output is made in a
// temporary and then sent. Main thread only (a named temporary is registered
// with the signal handlers).
#pragma once

#include <cstdint>
#include <string>

#include "cli/output_plan.h"
#include "imagefiles/atomic_write.h"

// The most standard input may hold: what the largest picture within the pixel
// limit could take, uncompressed at 16 bits in four channels (8 bytes a
// pixel), plus 64 MB for its metadata and structure. Beyond it the input can
// only be refused, so the copy stops there.
std::uint64_t standardInputLimit(std::uint64_t maxPixels);
// Copies standard input (up to `limit` bytes) into a new unnamed file; says
// what standard input was (a regular file has an identity that no output may
// have). Refuses a terminal. False with `error` filled; `usage` tells a
// misuse (a terminal) from an input that cannot be had.
bool copyStandardInput(std::uint64_t limit, StandardInputCopy& copy, bool& usage, std::string& error);
// Closes the copy.
void closeStandardInputCopy(StandardInputCopy& copy);
// Whether standard output is a terminal, where no image should be sent.
bool standardOutputIsTerminal();
// Fills a temporary file with `write`, asks `guard`, then sends the file to standard output.
bool writeToStandardOutput(const FileWriter& write, const RenameGuard& guard, std::string& error);
