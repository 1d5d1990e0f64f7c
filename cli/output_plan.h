// Where each input's enhanced file (and its comparison picture) goes, decided
// for the whole batch before any file is touched, so that no output can land
// on an input or on another input's output. No file is written here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/file_reason.h"
#include "imagefiles/image_files.h"
#include "imagefiles/input_file.h"

// "-" as an input or an output: standard input or standard output.
extern const char kStandardStream[];

// Standard input as the plan sees it: its copy, and what it was.
struct StandardInputCopy {
  int fd = -1;  // the copy, open for the whole run; -1 when "-" is no input
  ImageKind kind = ImageKind::Unknown;
  bool isFile = false;  // standard input was a regular file (a redirect), whose identity follows
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

struct PlannedFile {
  std::string input;         // the path read ("-" for standard input); empty for the built-in sample
  int inputDescriptor = -1;  // standard input's copy, read in place of a path
  // The input as the plan opened it by its path: its kind was told from this
  // descriptor, and the job, the batch's budget and the report read it too, so
  // that they all see one file. Null for standard input, the sample, an input
  // the plan could not open (the job says why), and past the descriptors a
  // run keeps open (see kKeptInputs), where the job opens the path again.
  std::shared_ptr<const InputFile> opened;
  std::string shownAs;  // how messages name the input when not by its path (standard input)
  std::string output;   // "-" for standard output
  std::string compare;  // empty when no comparison picture is asked for
  ImageKind outputKind = ImageKind::Png;
  std::string refusal;  // why this file is not done; empty when it is
  FileReason refusalReason = FileReason::None;
  std::string skipped;  // why this input is passed over without failing (e.g. an earlier run's output)
};

struct PlanRequest {
  std::vector<std::string> inputs;
  std::string output;                     // -o: a file for one input, a folder for any number
  std::string compare;                    // --compare: the same rule
  ImageKind format = ImageKind::Unknown;  // --format: the output kind for every file
  StandardInputCopy standardInput;        // when "-" is an input
  bool keepFolders = false;               // --keep-folders: each input's folder kept under -o FOLDER/
  bool recursive = false;                 // --recursive: folders were taken; one left is unreadable
};

// The most inputs a plan keeps open; a list longer than that opens the rest
// again in their jobs, so that a run of any length keeps descriptors for its
// own work.
constexpr std::size_t kKeptInputs = 4096;

// One entry per input, in order (one for the sample when there are none).
// Returns false with `error` filled when the request as a whole cannot be
// planned (e.g. several inputs and -o not a folder).
bool planOutputs(const PlanRequest& request, std::vector<PlannedFile>& plan, std::string& error);

// Keeps each input once, at its first place, however often and however spelt it
// is named (overlapping globs, a.jpg and ./a.jpg). Returns the line that names
// those dropped; empty when none were.
std::string dropRepeatedInputs(std::vector<std::string>& inputs);

// Makes the folders that -o and --compare name with a trailing "/" and that do
// not exist yet. False with `error` filled when one cannot be made.
bool makeOutputFolders(const PlanRequest& request, std::string& error);

// --skip-existing: a file whose output (and comparison picture) already exist
// is passed over. Outputs are written whole or not at all, so one that exists is complete.
void skipExistingOutputs(std::vector<PlannedFile>& plan);
// Whether the file's output (and its comparison picture) exist now as files.
bool outputsExist(const PlannedFile& file);
// The line of a file passed over by --skip-existing.
std::string existingOutputLine(const PlannedFile& file);

// Whether the file is an earlier run's NAME.enhanced.EXT beside its NAME.EXT.
bool isEarlierOutput(const std::string& path);

// NAME.enhanced.EXT beside the input; the kind's extension when the input's is unknown.
std::string enhancedName(const std::string& input, ImageKind kind);
