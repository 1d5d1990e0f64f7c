// exiv2's view of an opened input: reads by offset from the InputFile's one
// descriptor, so the metadata comes from the same file as the pixels. Read
// only. Main thread.
#pragma once

#include <exiv2/exiv2.hpp>

#include "imagefiles/input_file.h"

// An exiv2 source over `input`, which must outlive it.
Exiv2::BasicIo::AutoPtr descriptorIo(const InputFile& input);
