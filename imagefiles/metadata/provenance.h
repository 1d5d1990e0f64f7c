// What made an output, written into it: the program as its Software (TIFF's
// tag, a JPEG's EXIF, a PNG's Software text) and the settings as an entry of
// its XMP history (xmpMM:History, action "filtered"). No time is written, so
// that the same input and settings give the same bytes. Main thread.
#pragma once

#include <string>

#include "imagefiles/image_files.h"

struct Provenance {
  std::string software;    // "quenta 0.1.0"; empty: nothing is written
  std::string parameters;  // the settings as options: "--strength 60 --keep-colour"
};

// The settings that shaped an output of `kind`, as the command's options, in one
// order wherever the output is made (the command, the Python module): the same
// settings give the same bytes. `pngCompression` -1 and `depth` 16 are the defaults.
struct ProvenanceSettings {
  int strength = 100;
  bool keepColour = false;
  int quality = 92;
  int pngCompression = -1;
  int depth = 16;
};
Provenance provenanceOf(const std::string& version, const ProvenanceSettings& settings, ImageKind kind);

// `packet` with the history entry appended (a new packet when it is empty): a
// packet without a history keeps its bytes, the entry put in before its end;
// one with a history gets the entry as its last, and is encoded by exiv2.
// False, with `out` untouched, when exiv2 cannot parse the packet: the input's
// own packet is carried as it is.
bool packetWithHistory(const std::string& packet, const Provenance& provenance, std::string& out);
