// --keep-folders: each input's folder kept under the output folder, so that an
// archive whose folders repeat file names (box1/page_001.tif, box2/page_001.tif)
// is mirrored instead of refused. Main thread.
//
// The rule: a relative path is kept as written, with "." components dropped and
// a ".." that stays inside it resolved ("a/../b/x.tif" -> "b/x.tif"); an
// absolute path is kept from its root ("/archive/b/x.tif" -> "archive/b/x.tif");
// a path that climbs above the folder the command runs in ("../x.tif") is refused.
#pragma once

#include <string>
#include <vector>

#include "cli/output_plan.h"

// The folder part of `input` as it is kept under the output folder ("" for
// none, else ending in "/"); false with `error` filled when it climbs out.
bool keptFolder(const std::string& input, std::string& folder, std::string& error);

// Makes the folders the outputs and comparison pictures of `plan` go into
// (those of files to be done); false with `error` filled when one cannot be made.
bool makeKeptFolders(const std::vector<PlannedFile>& plan, std::string& error);
