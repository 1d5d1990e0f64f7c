// Tags the TIFF writer sets from plain values (see TiffTag in image_files.h):
// libtiff's definition of each tag says how its values are passed, so any tag
// libtiff knows can be carried over from another file's metadata. Internal to
// imagefiles/. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <tiffio.h>

#include "imagefiles/image_files.h"

// False (and nothing set) for a tag libtiff does not know in the current directory kind.
bool setTiffTag(TIFF* tiff, const TiffTag& tag);
// Writes the EXIF or GPS directory of `tags` ahead of the page that points to
// it and starts that page's directory afresh; the offset is 0 when none was
// written. An EXIF directory points to the interoperability directory at
// `interop` when that is not 0.
bool writeSideDirectory(TIFF* tiff, const std::vector<TiffTag>& tags, bool gps, std::uint64_t& offset,
                        std::vector<std::string>* leftOut, std::uint64_t interop = 0);
// Writes EXIF's interoperability directory of `tags` ahead of the EXIF
// directory that points to it, as writeSideDirectory does; 0 when none was written.
bool writeInteropDirectory(TIFF* tiff, const std::vector<TiffTag>& tags, std::uint64_t& offset,
                           std::vector<std::string>* leftOut);
// Puts the input's own terms of the RATIONAL and SRATIONAL tags among `tags`
// over libtiff's approximations in the directory written at `directory`,
// where they are valid rationals, and leaves no zero denominator in any.
bool putBackRationals(TIFF* tiff, std::uint64_t directory, const std::vector<TiffTag>& tags);
// The same for the page just written: the one after `lastPage` (0: the
// file's first), which `lastPage` becomes.
bool putBackPageRationals(TIFF* tiff, std::uint64_t& lastPage, const std::vector<TiffTag>& tags);
// Sets the total of every page's PageNumber, in place, once the pages are on
// disk: a page left out after the first were written makes the file shorter.
bool putBackPageCount(TIFF* tiff, std::uint16_t total);
// The page's own description in the current directory: ImageDescription,
// DocumentName, PageName, DateTime, Artist and Orientation, as it has them.
std::vector<TiffTag> pageDescription(TIFF* tiff);
// Sets the tag, or names it in `leftOut` (when given) as one libtiff cannot hold.
void setOrName(TIFF* tiff, const TiffTag& tag, std::vector<std::string>* leftOut);
