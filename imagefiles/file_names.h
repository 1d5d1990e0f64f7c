// Paths as the host side's messages and file names use them. Any thread.
#pragma once

#include <string>

// A path as messages show it: in single quotes, so spaces and empty names stand out.
std::string quoted(const std::string& path);
// The last component of a path ("a/b.png" -> "b.png").
std::string baseName(const std::string& path);
// The folder a path lies in ("a/b.png" -> "a", "b.png" -> ".").
std::string folderOf(const std::string& path);
// The extension after the last dot of the last component, lower-cased; empty when there is none.
std::string lowerExtension(const std::string& path);
