// Folders given with --recursive: the pictures in them and in their
// subfolders become inputs. Main thread.
#pragma once

#include <string>
#include <vector>

// Appends the files under `folder` that the command reads, known by their
// extension in any case, in a stable order: each folder's entries by the bytes
// of their names, a subfolder's pictures where its name falls. Hidden files and
// folders, folders reached through a symbolic link, earlier runs' outputs beside
// their sources and the folders in `skipped` (the run's own output folders) are
// left out. A folder that cannot be read is appended itself, for the plan to
// refuse with its reason.
void addFolderPictures(const std::string& folder, const std::vector<std::string>& skipped,
                       std::vector<std::string>& paths);
