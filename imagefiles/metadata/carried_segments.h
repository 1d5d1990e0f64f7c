// Metadata that exiv2 reads but does not write into a new file, carried as
// the input has it: Photoshop's image resources other than IPTC (a JPEG's
// APP13 segments, a TIFF's ImageResources tag) and a JPEG's extended XMP (the
// APP1 segments that hold the rest of a packet too large for one). Main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imagefiles/image_source.h"

using Segment = std::vector<std::uint8_t>;

// The resources of a Photoshop block without IPTC (written from the IPTC item)
// and the thumbnails (they show the picture before enhancement, as the EXIF
// thumbnail does); nothing when no other resource is left.
Segment keptPhotoshopResources(const std::uint8_t* data, std::size_t size);
// The payload after "Photoshop 3.0\0" of each APP13 segment before the scan
// data, in file order (exiv2 reads IPTC from the first only, and some writers
// put it in a second); none for a file that is not a JPEG or holds none.
std::vector<Segment> photoshopSegments(const ImageSource& source);
// The Photoshop block of a JPEG's APP13 segments, joined in file order.
Segment jpegPhotoshopBlock(const ImageSource& source);
// The payloads of a JPEG's extended XMP segments (after their signature), in file order.
std::vector<Segment> extendedXmpSegments(const ImageSource& source);
