// A PNG's gamma and chromaticities as an ICC profile, for the outputs that
// have no such chunks (JPEG, TIFF): colour-managed readers read a profile,
// none reads EXIF's Gamma. Main thread.
#pragma once

#include "imagefiles/image_files.h"

// Gives `image` a profile of its PNG colour chunks when it has gAMA or cHRM
// and neither a profile of its own nor an sRGB chunk (which says the same
// more exactly, and which the writers keep as EXIF's ColorSpace).
void pngColourAsProfile(ImageFile& image);
