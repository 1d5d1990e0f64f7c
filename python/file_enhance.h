// One image file enhanced as the quenta command enhances it, in process: read
// from one descriptor (every page of a TIFF), each page through the filter as
// an array (array_enhance.h), written with the input's metadata by the image
// files' own writers and landed whole (writeWhole), so that a failure leaves
// nothing. Knows nothing of Python. One file at a time in a process (the
// metadata library is set up once and is not shared between threads): the
// module holds a lock around each call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imagefiles/image_files.h"

struct FileSettings {
  int strength = 100;
  bool keepColour = false;
  int quality = 92;                             // JPEG
  int pngCompression = -1;                      // zlib level 0..9; -1 the writer's default
  int depth = 16;                               // PNG and TIFF outputs: 16 keeps a 16-bit input's samples
  ImageKind format = ImageKind::Unknown;        // Unknown: the output's extension says
  std::uint64_t maxPixels = kDefaultMaxPixels;  // a page declaring more is refused from its header
  int threads = 1;
  // Asked on the calling thread between bands of rows read or written: false
  // stops the work (a Ctrl-C), and nothing is written. May be null.
  bool (*keepGoing)(void* context) = nullptr;
  void* keepGoingContext = nullptr;
};

enum class FileFailure {
  None,
  Unusable,  // the request itself: an output name of no known kind, the input as its own output
  Input,     // the input cannot be opened (`systemError` says why) or is no picture read here
  Memory,
  Output,   // the output cannot be written (`systemError` where the system said why)
  Stopped,  // keepGoing said stop: nothing is written
};

struct FileOutcome {
  FileFailure failure = FileFailure::None;
  int systemError = 0;               // errno, where the system refused
  std::string message;               // the command's line for the failure
  std::vector<std::string> notices;  // what the command would show as notices and warnings
};

// Must come first, once, on the thread that loads the module.
void startFileSupport();

FileOutcome enhanceFile(const std::string& input, const std::string& output, const FileSettings& settings);
