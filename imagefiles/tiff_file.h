// TIFF files (classic and BigTIFF) through libtiff: 8- and 16-bit grey or RGB,
// with or without alpha, in strips or tiles and any compression libtiff
// decodes. Strips are read row by row as they decode (plain 8-bit strips on
// several threads, strip by strip, when the options give them), so memory grows with the
// data: plain samples, bilevel (fax) and 2- and 4-bit grey as 8-bit grey,
// palette and CMYK (8 or 16 bits) as RGB, JPEG's YCbCr and SGILog as libtiff
// decodes them to bytes. Other layouts (tiled ones of those kinds, YCbCr
// without JPEG, separate planes) go through libtiff's RGBA path, which takes a
// picture only when its strips could fill it. A file holds pages: the directories of the
// main chain that are not reduced-resolution copies; SubIFDs are never read.
// Written as 8-bit, contiguous, one directory a page, in the input's lossless
// compression and tiling when it had them (Deflate and strips otherwise).
// Internal to imagefiles/. Any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <tiffio.h>

#include "imagefiles/image_files.h"
#include "imagefiles/image_source.h"

struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using Tiff = std::unique_ptr<TIFF, TiffCloser>;

// The pages of an opened TIFF, found by one walk of its directory chain; the
// source keeps its own duplicate of the file's descriptor.
bool openTiffSource(const InputFile& file, TiffSourcePtr& source, std::string& error);
std::uint32_t tiffPageCount(const TiffSource& source);
std::uint64_t tiffLargestPage(const TiffSource& source);
// Page `options.page`, straight from its directory.
bool readTiffPage(TiffSource& source, const ReadOptions& options, ImageFile& image, std::string& error);
// A TIFF written page by page as the pages are done, each page's directory
// written before the next begins; options.tiffMetadata goes on the first.
struct TiffPages;
struct TiffPagesDeleter {
  void operator()(TiffPages* pages) const;
};
using TiffPagesPtr = std::unique_ptr<TiffPages, TiffPagesDeleter>;
bool startTiffPages(const std::string& path, std::uint32_t count, const WriteOptions& options, TiffPagesPtr& pages,
                    std::string& error);
bool writeTiffPage(TiffPages& pages, const ImageFile& page, std::string& error);
bool finishTiffPages(TiffPages& pages, std::string& error);
// One page fewer than the start said (one that could not be read); false when none would be left.
bool leaveOutTiffPage(TiffPages& pages);
