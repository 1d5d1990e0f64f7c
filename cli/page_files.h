// What one file's job needs around the filter to keep the input's kind: its
// input opened once, its pages, and the notices for what the reader left out
// (its metadata is read in imagefiles/metadata: readFirstPageMetadata). Main
// thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/output_plan.h"
#include "cli/progress_display.h"
#include "imagefiles/image_files.h"
#include "imagefiles/image_source.h"
#include "imagefiles/metadata/metadata_copy.h"

// Opens the job's input once, its path or standard input's copy; all its
// pages and its metadata are read from `source`. Refuses an input that is one
// of the file's outputs (it may have been put there since the plan was made).
bool openJobInput(const PlannedFile& file, ImageSource& source, std::string& error);
// The number of pages to enhance: every page when the output holds pages
// (TIFF), else the first, with a notice that names what is left out. 1 for
// the built-in sample (no source).
std::uint32_t pagesToEnhance(const PlannedFile& file, const ImageSource* source, const std::string& name,
                             ProgressDisplay& display);
// Notices for what the reader left out of the file (the frames of an
// animation after the first picture, a profile the reader refuses...).
void showWhatReadLeftOut(const ImageFile& image, const std::string& name, ProgressDisplay& display);
