// What made an output, written into it: the program as its Software (TIFF's
// tag, a JPEG's EXIF, a PNG's Software text) and the settings as an entry of
// its XMP history (xmpMM:History, action "filtered"). No time is written, so
// that the same input and settings give the same bytes. Main thread.
#pragma once

#include <string>

struct Provenance {
  std::string software;    // "quenta 0.1.0"; empty: nothing is written
  std::string parameters;  // the settings as options: "--strength 60 --keep-colour"
};

// `packet` with the history entry appended (a new packet when it is empty): a
// packet without a history keeps its bytes, the entry put in before its end;
// one with a history gets the entry as its last, and is encoded by exiv2.
// False, with `out` untouched, when exiv2 cannot parse the packet: the input's
// own packet is carried as it is.
bool packetWithHistory(const std::string& packet, const Provenance& provenance, std::string& out);
