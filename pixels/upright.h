// A picture turned as a viewer shows it for its EXIF orientation, for the
// before/after picture. Pure function on memory; any thread.
#pragma once

#include "imagefiles/image_files.h"

// The image as a viewer shows it for an EXIF orientation (1 to 8); any other
// value gives the image as it is.
ImageFile upright(const ImageFile& image, int orientation);
