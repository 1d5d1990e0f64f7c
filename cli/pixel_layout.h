// Channel layouts around the filter, which takes and gives RGB only: the
// enhanced colour is put back into the input's layout (grey reduced again,
// alpha taken over unchanged), and the pictures for JPEG and for comparison
// are flattened. Pure functions on memory; any thread.
#pragma once

#include "imagefiles/image_files.h"

// The enhanced RGB pixels in the layout of `original` (1 to 4 channels), with
// the original's metadata (ICC profile, resolution, bit depth).
ImageFile restoreLayout(const ImageFile& original, const ImageFile& enhancedRgb);
// The image without alpha: composed over white, for formats that hold none.
ImageFile withoutAlpha(const ImageFile& image);
// `before` and `after` (same size) side by side as one RGB picture, a white gap
// between, each half labelled in its top-left corner when it is large enough.
ImageFile sideBySide(const ImageFile& before, const ImageFile& after);
// The width of that picture for pictures `width` wide.
std::uint64_t sideBySideWidth(std::uint32_t width);
