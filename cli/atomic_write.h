// Atomic output files: everything is written to a temporary file in the target
// folder, made durable, and only then renamed over the target. A failure or a
// cancellation at any point removes the temporary file, so a reader of the
// target sees the old file or the complete new one, never half of one.
// Main thread only (the temporary's name is registered with the signal handlers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Fills a file given by path (the temporary); false with `error` filled.
using FileWriter = std::function<bool(const std::string& path, std::string& error)>;
// Last word before the rename: false (with `error` filled) abandons the file.
using RenameGuard = std::function<bool(std::string& error)>;

bool writeAtomically(const std::string& target, const FileWriter& write, const RenameGuard& guard, std::string& error);

// What a failed write's errno means to a user: "the disk is full" and its kin.
std::string writeFailureText(int code);
// Replaces the content of the existing file `path` with `size` bytes, every
// write checked; false with `error` naming the file and saying why.
bool replaceFileContent(const std::string& path, const std::uint8_t* data, std::size_t size, std::string& error);
