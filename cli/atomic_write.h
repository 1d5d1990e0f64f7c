// Atomic output files: everything is written to a temporary file in the target
// folder (unnamed where the file system allows, see temporary_file.h), made
// durable, and only then given the target's name. A failure or a cancellation
// at any point discards the temporary, so a reader of the target sees the old
// file or the complete new one, never half of one. Main thread only (a named
// temporary is registered with the signal handlers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "cli/temporary_file.h"

// Fills a file given by path (the temporary); false with `error` filled.
using FileWriter = std::function<bool(const std::string& path, std::string& error)>;
// Last word before the rename: false (with `error` filled) abandons the file.
using RenameGuard = std::function<bool(std::string& error)>;

bool writeAtomically(const std::string& target, const FileWriter& write, const RenameGuard& guard, std::string& error);

// Replaces the content of the existing file `path` with `size` bytes, every
// write checked; false with `error` naming the file and saying why.
bool replaceFileContent(const std::string& path, const std::uint8_t* data, std::size_t size, std::string& error);
