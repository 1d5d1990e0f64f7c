// Carries the input file's metadata over to its enhanced output, item by item,
// through exiv2: EXIF (without the input's thumbnail and storage tags), IPTC,
// XMP as the input's own packet, and the comment. PNG and JPEG outputs get it
// as encoded blocks that their writers put beside the pixels (MetadataBlocks);
// a TIFF output gets it from its own writer
// (TiffMetadata), so that EXIF lands in the EXIF directory and every page stays
// a complete directory. An item the output cannot hold is left out and named
// in a notice. A TIFF holds the comment as its ImageDescription. The pixel
// writers carry the ICC profile and the resolution.
// Main thread (exiv2's XMP parser is set up once).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "imagefiles/image_files.h"
#include "imagefiles/image_source.h"

void startMetadataSupport();
void stopMetadataSupport();

struct SourceMetadata;
struct SourceMetadataDeleter {
  void operator()(SourceMetadata* metadata) const;
};
using SourceMetadataPtr = std::unique_ptr<SourceMetadata, SourceMetadataDeleter>;

// What the opened source holds, read from its descriptor item by item (a
// JPEG's segments and a PNG's chunks as its opening found them): an item
// that cannot be read is named in `notices` and the others are kept. Null
// (with a notice) when the file's metadata cannot be had at all.
SourceMetadataPtr readSourceMetadata(const ImageSource& source, std::vector<std::string>& notices);
// The items of `metadata` that an output of `kind` holds ("EXIF", "IPTC", "XMP", "comment"),
// as the notices of this file name them; the writers may still leave one out with a notice.
std::vector<std::string> metadataItems(const SourceMetadata* metadata, ImageKind kind);
// Whether the input's EXIF has a thumbnail, which is never carried over.
bool hasExifThumbnail(const SourceMetadata* metadata);
// The EXIF orientation, 1 (upright) to 8; 1 when none is given.
int orientationOf(const SourceMetadata* metadata);
// Resolution from EXIF, for a file that gives none of its own; false when EXIF gives none either.
bool exifResolution(const SourceMetadata* metadata, double& dpiX, double& dpiY);
// PNG's sRGB chunk where another format has a place for its meaning: EXIF's
// ColorSpace (gamma and chromaticities go into an ICC profile: pngColourAsProfile).
void addPngColour(SourceMetadata* metadata, const PngColour& colour);
// The picture's resolution as EXIF's, for an output (WebP) whose only place
// for it is there; EXIF's own resolution, where it has one, stays.
void addResolutionToExif(SourceMetadata* metadata, double dpiX, double dpiY);
// The metadata as the TIFF writer sets it; what TIFF cannot hold is named in `notices`.
TiffMetadata tiffMetadataOf(const SourceMetadata* metadata, std::vector<std::string>& notices);
// The metadata as the PNG and JPEG writers put it beside the pixels, each item
// encoded once; an item the output cannot hold is named in `notices` and left out.
// `software` (when given) goes into a JPEG's EXIF and replaces the Software of a PNG's.
MetadataBlocks metadataBlocksOf(const SourceMetadata* metadata, ImageKind kind, std::vector<std::string>& notices,
                                const std::string& software = std::string());
