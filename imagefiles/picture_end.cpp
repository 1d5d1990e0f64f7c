// The end of a PNG or JPEG in a stream (see picture_end.h): a byte at a time,
// the chunks and segments skipped by their lengths.
#include "imagefiles/picture_end.h"

#include <algorithm>
#include <cstring>

namespace {

using Phase = PictureEnd::Phase;

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint32_t kPngLengthMost = 0x7FFFFFFF;  // PNG's own limit of a chunk's length

std::uint32_t bigEndian(const std::uint8_t* bytes, int count) {
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = value << 8 | bytes[i];
  return value;
}

// Markers that stand alone, without a length: restarts, TEM, and SOI.
bool standsAlone(std::uint8_t marker) { return (marker >= 0xD0 && marker <= 0xD8) || marker == 0x01; }

void startSignature(PictureEnd& end, std::uint8_t byte) {
  end.held[end.heldCount++] = byte;
  if (end.held[0] == 0xFF && (end.heldCount < 2 || end.held[1] == 0xD8)) {  // JPEG's SOI
    if (end.heldCount == 2) {
      end.phase = Phase::JpegMarker;
      end.heldCount = 0;
    }
    return;
  }
  if (std::memcmp(end.held, kPngSignature, end.heldCount) != 0) {
    end.phase = Phase::Unknown;
  } else if (end.heldCount == sizeof kPngSignature) {
    end.phase = Phase::PngChunkHead;
    end.heldCount = 0;
  }
}

void pngChunkHead(PictureEnd& end, std::uint8_t byte) {
  end.held[end.heldCount++] = byte;
  if (end.heldCount < 8) return;
  const std::uint32_t length = bigEndian(end.held, 4);
  if (length > kPngLengthMost) {
    end.phase = Phase::Unknown;
    return;
  }
  end.lastChunk = std::memcmp(end.held + 4, "IEND", 4) == 0;
  end.skip = std::uint64_t{length} + 4;  // the data and the CRC
  end.heldCount = 0;
  end.phase = Phase::PngChunkBody;
}

// A marker read in full: the end, one that stands alone, or a segment's length next.
void jpegMarker(PictureEnd& end, std::uint8_t marker) {
  if (marker == 0xD9) {
    end.phase = Phase::Done;
  } else if (standsAlone(marker)) {
    end.phase = Phase::JpegMarker;
  } else {
    end.marker = marker;
    end.heldCount = 0;
    end.phase = Phase::JpegLength;
  }
}

void jpegBetweenSegments(PictureEnd& end, std::uint8_t byte) {
  if (!end.sawFF) {
    if (byte != 0xFF) end.phase = Phase::Unknown;  // a segment must start with a marker
    end.sawFF = byte == 0xFF;
    return;
  }
  if (byte == 0xFF) return;  // fill bytes before the marker
  end.sawFF = false;
  if (byte == 0x00) {
    end.phase = Phase::Unknown;
    return;
  }
  jpegMarker(end, byte);
}

void jpegLength(PictureEnd& end, std::uint8_t byte) {
  end.held[end.heldCount++] = byte;
  if (end.heldCount < 2) return;
  const std::uint32_t length = bigEndian(end.held, 2);
  if (length < 2) {
    end.phase = Phase::Unknown;
    return;
  }
  end.skip = length - 2;
  end.scanFollows = end.marker == 0xDA;
  end.phase = Phase::JpegSegment;
}

// Entropy-coded data: FF 00 is a data byte, FF Dn a restart, FF FF fill; any
// other marker ends the scan (the end, or the tables and header of the next).
void jpegScan(PictureEnd& end, std::uint8_t byte) {
  if (!end.sawFF) {
    end.sawFF = byte == 0xFF;
    return;
  }
  if (byte == 0xFF) return;
  end.sawFF = false;
  if (byte == 0x00 || (byte >= 0xD0 && byte <= 0xD7)) return;
  jpegMarker(end, byte);
}

// Bytes of a chunk or segment skipped at once; what comes after it.
std::size_t skipBody(PictureEnd& end, std::size_t available) {
  const auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(end.skip, available));
  end.skip -= taken;
  if (end.skip > 0) return taken;
  if (end.phase == Phase::PngChunkBody) {
    end.phase = end.lastChunk ? Phase::Done : Phase::PngChunkHead;
  } else {
    end.phase = end.scanFollows ? Phase::JpegScan : Phase::JpegMarker;
    end.sawFF = false;
  }
  return taken;
}

}  // namespace

std::size_t feedPictureEnd(PictureEnd& end, const std::uint8_t* data, std::size_t size) {
  std::size_t used = 0;
  while (used < size) {
    switch (end.phase) {
      case Phase::Done: return used;
      case Phase::Unknown: return size;
      case Phase::PngChunkBody:
      case Phase::JpegSegment: used += skipBody(end, size - used); continue;
      case Phase::Signature: startSignature(end, data[used]); break;
      case Phase::PngChunkHead: pngChunkHead(end, data[used]); break;
      case Phase::JpegMarker: jpegBetweenSegments(end, data[used]); break;
      case Phase::JpegLength: jpegLength(end, data[used]); break;
      case Phase::JpegScan: jpegScan(end, data[used]); break;
    }
    ++used;
  }
  return used;
}
