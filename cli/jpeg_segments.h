// The Photoshop (APP13) segments of a JPEG file, every one of them: exiv2 reads
// IPTC from the first only, and some writers put it in a second. Main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imagefiles/input_file.h"

// The payload after "Photoshop 3.0\0" of each APP13 segment before the scan
// data, in file order; none for a file that is not a JPEG or holds none.
std::vector<std::vector<std::uint8_t>> photoshopSegments(const InputFile& input);
