// The built-in sample: a printed page photographed under uneven light, low in
// contrast, on which local tone mapping makes a plain difference. Any thread.
#pragma once

#include "imagefiles/image_files.h"

ImageFile makeSampleImage(std::uint32_t width = 1200, std::uint32_t height = 900);
