// Files being written before they get their name. On Linux an unnamed file
// (O_TMPFILE) in the folder it will be linked into: nothing named exists while
// it is written, and nothing survives a kill. Where the file system has no
// unnamed files (NFS, older kernels), a hidden named one beside the target,
// ".NAME.quenta-XXXXXX", which other writers remove only when it is old (see
// stale_temporaries.h). Writers get a path they can open either way. Main
// thread only.
#pragma once

#include <string>

struct TemporaryFile {
  int fd = -1;       // open for reading and writing
  std::string path;  // what a writer opens: /proc/self/fd/N while unnamed, else the name
  std::string name;  // its name in the folder; empty while unnamed
};

// An unnamed file in `folder` with the usual permissions (0666 less the umask).
// False with `unsupported` set when the file system (or /proc) does not offer
// unnamed files; false with `error` filled when the folder refuses a file.
bool createUnnamedTemporary(const std::string& folder, TemporaryFile& temporary, bool& unsupported, std::string& error);
// A hidden named temporary beside `target`, private until it is put in place.
bool createNamedTemporary(const std::string& target, TemporaryFile& temporary, std::string& error);
// Unnamed where the folder's file system offers it, named otherwise.
bool createTemporary(const std::string& target, TemporaryFile& temporary, std::string& error);
// The content on disk (fsync); false with `error` naming `target`.
bool syncTemporary(const TemporaryFile& temporary, const std::string& target, std::string& error);
// Gives the complete file the name `target`, replacing any file of that name
// in one step (a reader sees the old file or the new, never neither).
bool putInPlace(TemporaryFile& temporary, const std::string& target, std::string& error);
// Gives the complete file the name `target` only while no file has it, in one
// step, so that of two writers racing to one name the first keeps it; false
// with `existed` set when one had it (the temporary stays, to be discarded).
bool putInPlaceIfAbsent(TemporaryFile& temporary, const std::string& target, bool& existed, std::string& error);
// Closes the file; a named one not put in place is removed.
void discardTemporary(TemporaryFile& temporary);
// What a failed write's errno means to a user: "the disk is full" and its kin.
std::string writeFailureText(int code);
