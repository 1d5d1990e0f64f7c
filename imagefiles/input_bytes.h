// The whole of an input file in memory, for the readers whose libraries decode
// from a buffer (WebP): read once from the input's own descriptor, so the
// pixels and the metadata still come from the one file opened. Internal to
// imagefiles/. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imagefiles/input_file.h"

// The file's bytes as opened; false with `error` naming the file when it
// cannot be read or held.
bool readInputBytes(const InputFile& input, std::vector<std::uint8_t>& bytes, std::string& error);
