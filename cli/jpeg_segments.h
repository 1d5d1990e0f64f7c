// The marker segments of a JPEG file before its scan: every Photoshop (APP13)
// segment (exiv2 reads IPTC from the first only, and some writers put it in a
// second), and every segment for the metadata read item by item. Main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imagefiles/input_file.h"

// The payload after "Photoshop 3.0\0" of each APP13 segment before the scan
// data, in file order; none for a file that is not a JPEG or holds none.
std::vector<std::vector<std::uint8_t>> photoshopSegments(const InputFile& input);

struct JpegSegment {
  int marker = 0;                     // 0xE1 for APP1...
  std::vector<std::uint8_t> payload;  // after the length field
};

// Every segment before the scan data, in file order; none for a file that is
// not a JPEG. A file cut inside its segments gives those before the cut.
std::vector<JpegSegment> jpegSegments(const InputFile& input);
