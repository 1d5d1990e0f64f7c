// A picture's size from its file's header alone, so that a batch can budget
// memory before any file is decoded. Main thread.
#pragma once

#include <cstdint>
#include <string>

// Width x height as the PNG, JPEG or TIFF header declares it, of the largest
// page for a multi-page TIFF (pages are done one at a time, so that page's
// need is the file's); 0 when the file is none of these or its header cannot
// be read (the reader will say why).
std::uint64_t declaredPixels(const std::string& path);
