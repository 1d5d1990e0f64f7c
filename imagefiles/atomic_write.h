// Atomic output files: everything is written to a temporary file in the target
// folder (unnamed where the file system allows, see temporary_file.h), made
// durable, and only then given the target's name. A failure or a cancellation
// at any point discards the temporary, so a reader of the target sees the old
// file or the complete new one, never half of one. One file at a time: the
// caller's signal handlers are told of a named temporary.
#pragma once

#include <functional>
#include <string>

#include "imagefiles/temporary_file.h"

// Fills a file given by path (the temporary); false with `error` filled.
using FileWriter = std::function<bool(const std::string& path, std::string& error)>;
// Last word before the rename: false (with `error` filled) abandons the file.
using RenameGuard = std::function<bool(std::string& error)>;
// Told the name of a named temporary while it exists (null once it is gone),
// so that a fatal signal's handler can remove it; may be null.
using TemporaryNotice = void (*)(const char* name);

struct Landing {
  FileWriter write;
  RenameGuard guard;
  TemporaryNotice temporaries = nullptr;
  // Non-null: a target that exists is never replaced (another writer was
  // first), and this is set true when that is why the write failed.
  bool* keptExisting = nullptr;
};

// Writes `target` whole: `landing.write` fills a temporary, which is made
// durable, asked `landing.guard`, and given the target's name.
bool writeWhole(const std::string& target, const Landing& landing, std::string& error);
