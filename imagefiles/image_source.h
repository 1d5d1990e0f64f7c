// An input image opened once for all its pages: its kind told by content, its
// structure walked once (a JPEG's segments, a PNG's chunks, a TIFF's directory
// chain with the one libtiff handle) and the size its header declares. Every page is read from the same descriptor, so
// a file swapped between pages cannot give pages of two files. Not in the Windows build. Any thread, one at a time for
// one source.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imagefiles/header_walk.h"
#include "imagefiles/image_files.h"
#include "imagefiles/input_file.h"

struct TiffSource;
struct TiffSourceDeleter {
  void operator()(TiffSource* source) const;
};

using TiffSourcePtr = std::unique_ptr<TiffSource, TiffSourceDeleter>;

struct ImageSource {
  InputFile file;
  ImageKind kind = ImageKind::Unknown;
  TiffSourcePtr tiff;  // TIFF only
  HeaderWalk header;   // JPEG's segments or PNG's chunks; for a TIFF only its declared size
};

// Takes over `file`, tells its kind and, for a TIFF, finds its pages; false
// with `error` (naming the file and why) when it is no image read here.
bool openImageSource(InputFile file, ImageSource& source, std::string& error);
// The same through a duplicate of `opened`'s descriptor (a plan's, which keeps
// its own): the path is not opened again, and the size and time it checks are
// those `opened` saw, so a change since then is caught.
bool openImageSourceOf(const InputFile& opened, ImageSource& source, std::string& error);
// The pages: more than one only for a multi-page TIFF.
std::uint32_t pageCountOf(const ImageSource& source);
// Width x height as the header declares it, of the largest page for a
// multi-page TIFF (pages are done one at a time, so that page's need is the
// file's), so that a batch can budget memory before any file is decoded; 0
// when the header cannot be read (the reader will say why).
std::uint64_t declaredPixelsOf(const ImageSource& source);
// The same for an opened file, read through a duplicate of its descriptor; 0 for no image read here.
std::uint64_t declaredPixels(const InputFile& file);
// The same for the file at `path`, opened for this one call.
std::uint64_t declaredPixels(const std::string& path);
// Reads page `options.page` (from 0); pages may be read in any order.
bool readImagePage(ImageSource& source, const ReadOptions& options, ImageFile& image, std::string& error);
// The kind by the first bytes of an opened file; Unknown for anything else.
ImageKind sniffInputKind(const InputFile& file);
// The EXIF (a TIFF structure) and XMP of a kind that keeps them in chunks of
// its own (WebP), read from the input's descriptor, each held to `cap` bytes
// (one past it is named in `notices`); false for the other kinds.
bool containerMetadataOf(const InputFile& input, std::size_t cap, MetadataBlocks& blocks,
                         std::vector<std::string>& notices);
