// Atomic output files: everything is written to a temporary file in the target
// folder, made durable, and only then renamed over the target. A failure or a
// cancellation at any point removes the temporary file, so a reader of the
// target sees the old file or the complete new one, never half of one.
// Main thread only (the temporary's name is registered with the signal handlers).
#pragma once

#include <functional>
#include <string>

// Fills a file given by path (the temporary); false with `error` filled.
using FileWriter = std::function<bool(const std::string& path, std::string& error)>;
// Last word before the rename: false (with `error` filled) abandons the file.
using RenameGuard = std::function<bool(std::string& error)>;

bool writeAtomically(const std::string& target, const FileWriter& write, const RenameGuard& guard,
                     std::string& error);
