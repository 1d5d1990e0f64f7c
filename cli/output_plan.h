// Where each input's enhanced file (and its comparison picture) goes, decided
// for the whole batch before any file is touched, so that no output can land
// on an input or on another input's output. No file is written here.
#pragma once

#include <string>
#include <vector>

#include "imagefiles/image_files.h"

struct PlannedFile {
  std::string input;    // empty for the built-in sample
  std::string output;
  std::string compare;  // empty when no comparison picture is asked for
  ImageKind outputKind = ImageKind::Png;
  std::string refusal;  // why this file is not done; empty when it is
};

struct PlanRequest {
  std::vector<std::string> inputs;
  std::string output;   // -o: a file for one input, a folder for any number
  std::string compare;  // --compare: the same rule
};

// One entry per input, in order (one for the sample when there are none).
// Returns false with `error` filled when the request as a whole cannot be
// planned (e.g. several inputs and -o not a folder).
bool planOutputs(const PlanRequest& request, std::vector<PlannedFile>& plan, std::string& error);

// NAME.enhanced.EXT beside the input; the kind's extension when the input's is unknown.
std::string enhancedName(const std::string& input, ImageKind kind);
