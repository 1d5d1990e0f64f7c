// Which camera maker notes stay right when copied whole into a TIFF's EXIF
// directory. exiv2 rebuilds a maker note where it serialises EXIF (JPEG and
// PNG outputs), but a TIFF's EXIF directory is written by libtiff, which takes
// the note as the bytes it was. Main thread.
#pragma once

#include <string>

#include <exiv2/exiv2.hpp>

// Whether the maker note's offsets count from the note itself (Nikon's own
// TIFF header, Olympus, Fujifilm, Pentax DNG, Samsung), so that its bytes mean
// the same wherever they are put. False for notes whose offsets count from the
// input's TIFF header (Canon, Sony, Sigma, Panasonic, Minolta...) and for notes
// exiv2 cannot tell; `maker` then names the note for the notice.
bool makerNoteMovesWhole(const Exiv2::ExifData& exif, std::string& maker);
