// The metadata of a JPEG or PNG file split into its items (EXIF, IPTC, XMP,
// the comment), each alone in a small file of the same kind that exiv2 reads
// by itself: an item exiv2 cannot read costs that item only. What exiv2 would
// read but the command takes elsewhere (the ICC profile, carried by the pixel
// readers; PNG text of other keywords, carried by the PNG writer) is never
// given to it. exiv2 only reads these files: the writers put the encoded items
// beside the pixels themselves (MetadataBlocks, TiffMetadata). The segments
// and chunks are those the source found when it was opened; their bytes are
// read from its descriptor. Main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imagefiles/image_source.h"

struct MetadataItem {
  std::string name;                // "EXIF", "IPTC", "XMP" or "comment", as notices name it
  std::vector<std::uint8_t> file;  // a JPEG or PNG file holding that item alone
};

// The items of a JPEG or PNG file, in the order of their first appearance; an
// item that cannot be had whole (a PNG chunk past the ancillary data cap) is
// named in `notices`. False for a file of another kind (a TIFF's metadata is
// one structure, read whole).
bool metadataItemsOf(const ImageSource& source, std::vector<MetadataItem>& items, std::vector<std::string>& notices);
