// One walk of a file's structure before its pixels, made when its source is
// opened: a JPEG's marker segments up to the scan, a PNG's chunks that may
// hold metadata, and the size the header declares. The walk keeps where each
// piece is, not its bytes: the metadata reads what it needs by offset from the
// same descriptor, so a file of many large segments costs no memory until
// they are used. Any thread, one at a time for one file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imagefiles/input_file.h"

// A JPEG marker segment before the scan: its payload is `length` bytes from
// `offset` (after the length field).
struct JpegSegment {
  int marker = 0;  // 0xE1 for APP1...
  std::uint64_t offset = 0;
  std::size_t length = 0;
};

// A PNG chunk that may matter to the metadata (IHDR, text, eXIf): its data is
// `length` bytes from `offset`. `whole` is false for a text or eXIf chunk
// longer than the ancillary data cap, whose data is never read.
struct PngChunk {
  char type[5] = {};
  std::uint64_t offset = 0;
  std::size_t length = 0;
  bool whole = false;
  std::string keyword;  // a text chunk's (as far as its first 80 bytes hold it)
};

struct HeaderWalk {
  std::vector<JpegSegment> jpegSegments;
  std::vector<PngChunk> pngChunks;
  // Width x height as the header declares it; 0 when it cannot be read there.
  std::uint64_t declaredPixels = 0;
};

// Walks a JPEG from its SOI to its first scan (fill bytes between segments
// skipped). A file cut inside its segments gives those before the cut.
HeaderWalk walkJpeg(const InputFile& input);
// Walks a PNG's chunks up to IEND; a cut or damaged chunk ends the walk.
HeaderWalk walkPng(const InputFile& input);
// `length` bytes at `offset`; false when the file no longer holds them.
bool bytesAt(const InputFile& input, std::uint64_t offset, std::size_t length, std::vector<std::uint8_t>& into);
