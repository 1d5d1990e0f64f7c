// The metadata an output gets: the source's, encoded once for the output's
// kind (TIFF tags, or the blocks a PNG or JPEG writer puts beside the pixels),
// and the notices for what that kind cannot hold. Main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imagefiles/image_files.h"
#include "imagefiles/metadata/metadata_copy.h"
#include "imagefiles/metadata/provenance.h"

// The source's metadata as the first page takes it, read once from its
// descriptor: the page gets the resolution EXIF gives where it has none of its
// own and, for an output that is no PNG, its PNG colour chunks as EXIF's
// ColorSpace (the sRGB chunk) and an ICC profile (gAMA and cHRM); the EXIF
// orientation turns the comparison picture. No source (the built-in sample):
// no metadata, orientation 1. What could not be read is named in `problems`.
struct FirstPageMetadata {
  SourceMetadataPtr metadata;
  int orientation = 1;
};
FirstPageMetadata readFirstPageMetadata(const ImageSource* source, ImageFile& first, ImageKind outputKind,
                                        std::vector<std::string>& problems);

// The writer's options point into it: made in place, never moved while it writes.
struct OutputMetadata {
  TiffMetadata tiff;
  MetadataBlocks blocks;
  std::vector<std::string> tagsLeftOut;  // what the TIFF writer had no definition for
  std::vector<std::string> notices;      // what the encoding left out
};

// Encodes `metadata` for an output of `kind` whose first page is `first`
// (its PNG chunks the kind cannot hold are named too), with what made the
// output (see provenance.h), and points `options` at it.
void prepareOutputMetadata(const SourceMetadata* metadata, const ImageFile& first, ImageKind kind,
                           const Provenance& provenance, OutputMetadata& out, WriteOptions& options);
// After the write: every notice, in the order the user reads them.
std::vector<std::string> outputNotices(const OutputMetadata& out);

// What an output is made of besides its pages' pixels: the source's metadata
// (null: none), its first page, its kind and number of pages, and what made it.
struct OutputRequest {
  const SourceMetadata* metadata = nullptr;
  const ImageFile* first = nullptr;
  ImageKind kind = ImageKind::Unknown;
  std::uint32_t pages = 1;
  std::string version;  // the program's, for its provenance
  ProvenanceSettings settings;
  std::string moreOptions;  // further options that shaped it, each after a space (" --look photo"), in its history
};

// An output being written: its page writer and the metadata encoded for its
// kind, which the writer's options point into. Made in place, never moved.
struct OutputPages {
  OutputMetadata metadata;
  WriteOptions options;
  PageWriterPtr writer;
  std::vector<std::string> notices;  // filled by finishOutputPages
};
// Encodes the request's metadata for its kind (see prepareOutputMetadata) and
// starts `path` for its pages with `options` (quality, threads, progress);
// false with `error` filled when the writer cannot start.
bool startOutputPages(const std::string& path, const OutputRequest& request, const WriteOptions& options,
                      OutputPages& out, std::string& error);
// After the last page, or where the write stopped (`written` false): the file
// complete on disk (not yet synced) when written, the writer closed either way
// with errno as the writer left it, and `out.notices` every notice, in the
// order the user reads them.
bool finishOutputPages(OutputPages& out, bool written, std::string& error);
