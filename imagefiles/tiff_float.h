// TIFF pages of samples that only a mapping brings to 16 bits: floating point
// (16, 32 or 64 bits, any predictor libtiff decodes), signed integers (8, 16
// or 32 bits) and 32-bit unsigned ones; grey or RGB with at most one extra
// sample, in strips or tiles, interleaved or a plane at a time. Read whole,
// then mapped to 16-bit samples (or to their nearest bytes) by the range they
// hold. Internal to imagefiles/. The reading thread.
#pragma once

#include <tiffio.h>

#include <cstddef>
#include <cstdint>

#include "imagefiles/image_files.h"

// What the page's directory says of its samples.
struct FloatLayout {
  std::uint32_t width = 0, height = 0;
  std::uint16_t samples = 1, bits = 32, extraCount = 0;
  std::uint16_t sampleFormat = SAMPLEFORMAT_IEEEFP;
  std::uint16_t planar = PLANARCONFIG_CONTIG;
};

// How a read ended when it did not finish; `needed` is the bytes of values it held or wanted.
struct FloatRead {
  bool stopped = false;
  bool ranOut = false;
  std::size_t needed = 0;
};

// Whether this reader takes a page of this description.
bool readsMappedSamples(const FloatLayout& l, std::uint16_t photometric);

// Reads the page into `image` (channels, bitDepth 16 when `sixteenBits`, else
// 8) and names the mapping in its notices. `dataEnded` is where libtiff's
// handlers note that the data ran out (checked after each strip or tile);
// `dataBytes` what the page's strips or tiles hold, which bounds the memory
// taken before the values come. False when libtiff fails, memory runs out or
// `progress` stops it (`read` says which).
bool readFloatPage(TIFF* tiff, const FloatLayout& l, bool sixteenBits, const RowProgress& progress,
                   const char* dataEnded, std::uint64_t dataBytes, ImageFile& image, FloatRead& read);
