// Where a PNG's or a JPEG's data ends in a stream read front to back: after
// PNG's IEND chunk, at JPEG's end-of-image marker after its last scan. The
// command copies standard input only so far, as a reader of the same bytes
// in a file stops there too. A TIFF's data may lie anywhere in it, and a
// stream that breaks its format's rules has no end known here: both are read
// to their end, within the pixel limit. Any thread; one stream each.
#pragma once

#include <cstddef>
#include <cstdint>

struct PictureEnd {
  enum class Phase : std::uint8_t {
    Signature,  // the format's first bytes
    Unknown,    // no end will be found
    Done,
    PngChunkHead,
    PngChunkBody,
    JpegMarker,   // after a segment: FF, then the marker
    JpegLength,   // the two bytes of a segment's length
    JpegSegment,  // a segment's body
    JpegScan,     // entropy-coded data, until a marker that is no restart
  };
  Phase phase = Phase::Signature;
  std::uint8_t held[8] = {};  // the bytes of the field being read
  std::uint32_t heldCount = 0;
  std::uint64_t skip = 0;    // bytes left of the chunk or segment
  bool lastChunk = false;    // PNG: the chunk being skipped is IEND
  bool scanFollows = false;  // JPEG: the segment being skipped is a scan's header
  bool sawFF = false;        // JPEG: the last byte of the scan was FF
  std::uint8_t marker = 0;   // JPEG: the marker whose length is read
};

// Feeds the next `size` bytes of the stream; returns how many of them belong
// to the picture (all of them until its end is found). `end.phase` is then
// Done once the end is found, Unknown when none will be.
std::size_t feedPictureEnd(PictureEnd& end, const std::uint8_t* data, std::size_t size);
