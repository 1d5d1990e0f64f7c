// An input image opened once for all its pages: its kind told by content, and
// for a TIFF the one libtiff handle and its pages, found by walking the
// directory chain once. Every page is read from the same descriptor, so a file
// swapped between pages cannot give pages of two files. Not in the Windows
// build. Any thread, one at a time for one source.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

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
};

// Takes over `file`, tells its kind and, for a TIFF, finds its pages; false
// with `error` (naming the file and why) when it is no image read here.
bool openImageSource(InputFile file, ImageSource& source, std::string& error);
// The pages: more than one only for a multi-page TIFF.
std::uint32_t pageCountOf(const ImageSource& source);
// Width x height of the largest page as the file declares it; 0 when the
// source does not know (PNG and JPEG are sized from their own headers).
std::uint64_t largestPagePixels(const ImageSource& source);
// Reads page `options.page` (from 0); pages may be read in any order.
bool readImagePage(ImageSource& source, const ReadOptions& options, ImageFile& image, std::string& error);
// The kind by the first bytes of an opened file; Unknown for anything else.
ImageKind sniffInputKind(const InputFile& file);
