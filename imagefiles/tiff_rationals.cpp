// Rationals put back exactly (see tiff_tags.h). libtiff takes a RATIONAL from
// a float or a double and stores its own approximation (1/3 becomes
// 11184811/33554432, 0/0 becomes 0/1); the file's own terms are 8 bytes a
// value either way, so they are written over libtiff's in place once the
// directory is on disk. Only a valid rational is the input's to keep: one with
// a zero denominator has no value, and keeps libtiff's. libtiff's own has a
// zero denominator too for a value beyond 32 bits (4294967295/0): that one is
// written as the largest it can be, 4294967295/1. Any thread.
#include "imagefiles/tiff_tags.h"

#include <unistd.h>

#include <cstring>

namespace {

constexpr std::uint16_t kRational = 5, kSignedRational = 10;

struct Directory {
  int fd;
  bool swapped;  // the file's byte order is not this machine's
  bool big;      // BigTIFF: 8-byte counts and offsets, 20-byte entries
};

bool readAt(const Directory& d, std::uint64_t at, void* into, std::size_t size) {
  return pread(d.fd, into, size, static_cast<off_t>(at)) == static_cast<ssize_t>(size);
}

std::uint64_t fileNumber(const Directory& d, const std::uint8_t* bytes, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const std::size_t at = d.swapped ? i : size - 1 - i;  // most significant byte first
    value = value << 8 | bytes[at];
  }
  return value;
}

void putFileNumber(const Directory& d, std::uint32_t value, std::uint8_t* into) {
  for (std::size_t i = 0; i < 4; ++i) into[d.swapped ? 3 - i : i] = static_cast<std::uint8_t>(value >> (8 * i));
}

const TiffTag* exactOf(const std::vector<TiffTag>& tags, std::uint16_t id, std::uint64_t count) {
  for (const TiffTag& tag : tags)
    if (tag.tag == id && !tag.rationals.empty() && tag.rationals.size() == 2 * count) return &tag;
  return nullptr;
}

// The terms to write over libtiff's `written` ones: the input's value where it
// is a rational, libtiff's elsewhere, and never a zero denominator.
std::vector<std::uint32_t> termsToWrite(const std::vector<std::uint32_t>& written, const TiffTag* exact) {
  std::vector<std::uint32_t> terms = written;
  for (std::size_t i = 0; i + 1 < terms.size(); i += 2) {
    if (exact && exact->rationals[i + 1] != 0) {
      terms[i] = exact->rationals[i];
      terms[i + 1] = exact->rationals[i + 1];
    }
    if (terms[i + 1] == 0) terms[i + 1] = 1;  // 0/0 is 0/1, x/0 (beyond 32 bits) x/1
  }
  return terms;
}

// One entry of `count` values: its terms where they are (in the entry or where
// it points), overwritten where they should differ.
bool putBack(const Directory& d, const std::uint8_t* entry, std::uint64_t entryAt, std::uint64_t count,
             const TiffTag* exact) {
  const std::size_t countSize = d.big ? 8 : 4, fieldSize = d.big ? 8 : 4;
  if (count > (std::uint64_t{1} << 24)) return true;  // not one of ours: the writer sets no rational this long
  const std::size_t bytes = static_cast<std::size_t>(count) * 8;
  const std::uint64_t field = entryAt + 4 + countSize;
  const std::uint64_t at = bytes <= fieldSize ? field : fileNumber(d, entry + 4 + countSize, fieldSize);
  std::vector<std::uint8_t> raw(bytes);
  if (!readAt(d, at, raw.data(), bytes)) return false;
  std::vector<std::uint32_t> written(2 * static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < written.size(); ++i)
    written[i] = static_cast<std::uint32_t>(fileNumber(d, &raw[i * 4], 4));
  const std::vector<std::uint32_t> terms = termsToWrite(written, exact);
  if (terms == written) return true;
  for (std::size_t i = 0; i < terms.size(); ++i) putFileNumber(d, terms[i], &raw[i * 4]);
  return pwrite(d.fd, raw.data(), bytes, static_cast<off_t>(at)) == static_cast<ssize_t>(bytes);
}

// Where the directory that follows the one at `directory` starts; 0 for none.
bool nextDirectory(const Directory& d, std::uint64_t directory, std::uint64_t* next) {
  const std::size_t countSize = d.big ? 8 : 2, entrySize = d.big ? 20 : 12, offsetSize = d.big ? 8 : 4;
  std::uint8_t bytes[8];
  if (!readAt(d, directory, bytes, countSize)) return false;
  const std::uint64_t entries = fileNumber(d, bytes, countSize);
  if (!readAt(d, directory + countSize + entries * entrySize, bytes, offsetSize)) return false;
  *next = fileNumber(d, bytes, offsetSize);
  return true;
}

Directory directoryOf(TIFF* tiff) { return {TIFFFileno(tiff), TIFFIsByteSwapped(tiff) != 0, TIFFIsBigTIFF(tiff) != 0}; }

}  // namespace

bool putBackRationals(TIFF* tiff, std::uint64_t directory, const std::vector<TiffTag>& tags) {
  const Directory d = directoryOf(tiff);
  if (d.fd < 0) return true;  // a file written through other procedures keeps libtiff's approximations
  const std::size_t countSize = d.big ? 8 : 2, entrySize = d.big ? 20 : 12;
  std::uint8_t head[8];
  if (!readAt(d, directory, head, countSize)) return false;
  const std::uint64_t entries = fileNumber(d, head, countSize);
  std::vector<std::uint8_t> entry(entrySize);
  for (std::uint64_t i = 0; i < entries; ++i) {
    const std::uint64_t at = directory + countSize + i * entrySize;
    if (!readAt(d, at, entry.data(), entrySize)) return false;
    const auto id = static_cast<std::uint16_t>(fileNumber(d, entry.data(), 2));
    const auto type = static_cast<std::uint16_t>(fileNumber(d, entry.data() + 2, 2));
    if (type != kRational && type != kSignedRational) continue;
    const std::uint64_t count = fileNumber(d, entry.data() + 4, d.big ? 8 : 4);
    if (!putBack(d, entry.data(), at, count, exactOf(tags, id, count))) return false;
  }
  return true;
}

bool putBackPageCount(TIFF* tiff, std::uint16_t total) {
  constexpr std::uint16_t kPageNumber = 297, kShort = 3;
  const Directory d{TIFFFileno(tiff), TIFFIsByteSwapped(tiff) != 0, TIFFIsBigTIFF(tiff) != 0};
  if (d.fd < 0) return true;
  const std::size_t offsetSize = d.big ? 8 : 4, countSize = d.big ? 8 : 2, entrySize = d.big ? 20 : 12;
  std::uint8_t bytes[8];
  if (!readAt(d, offsetSize, bytes, offsetSize)) return false;
  std::uint64_t directory = fileNumber(d, bytes, offsetSize);
  // The pages' chain as this writer made it: each directory once, in order (bounded all the same).
  for (std::uint32_t pages = 0; directory != 0 && pages < 65536; ++pages) {
    if (!readAt(d, directory, bytes, countSize)) return false;
    const std::uint64_t entries = fileNumber(d, bytes, countSize);
    std::vector<std::uint8_t> entry(entrySize);
    for (std::uint64_t i = 0; i < entries; ++i) {
      const std::uint64_t at = directory + countSize + i * entrySize;
      if (!readAt(d, at, entry.data(), entrySize)) return false;
      if (fileNumber(d, entry.data(), 2) != kPageNumber || fileNumber(d, entry.data() + 2, 2) != kShort) continue;
      // The second of its two shorts, held in the entry itself.
      const std::uint8_t value[2] = {static_cast<std::uint8_t>(d.swapped ? total >> 8 : total),
                                     static_cast<std::uint8_t>(d.swapped ? total : total >> 8)};
      if (pwrite(d.fd, value, 2, static_cast<off_t>(at + 4 + (d.big ? 8 : 4) + 2)) != 2) return false;
    }
    if (!readAt(d, directory + countSize + entries * entrySize, bytes, offsetSize)) return false;
    directory = fileNumber(d, bytes, offsetSize);
  }
  return true;
}

bool putBackPageRationals(TIFF* tiff, std::uint64_t& lastPage, const std::vector<TiffTag>& tags) {
  const Directory d = directoryOf(tiff);
  if (d.fd < 0) return true;
  std::uint64_t page = 0;
  if (lastPage) {
    if (!nextDirectory(d, lastPage, &page)) return false;
  } else {
    std::uint8_t first[8];
    const std::size_t size = d.big ? 8 : 4;
    if (!readAt(d, d.big ? 8 : 4, first, size)) return false;
    page = fileNumber(d, first, size);
  }
  if (!page) return true;  // libtiff linked no page: nothing of ours to mend
  lastPage = page;
  return putBackRationals(tiff, page, tags);
}
