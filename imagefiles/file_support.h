// What the PNG, JPEG and TIFF files share: an owned FILE opened only when it is
// a regular file, checked pixel buffer sizes, the pixel limit and the wording
// of refusals. Internal to imagefiles/. Any thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "imagefiles/image_files.h"

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Opens `path`; on failure `error` names it and says why.
bool openFile(const std::string& path, const char* mode, File& file, std::string& error);
// Opens `path` for reading only when it is a regular, non-empty file: a FIFO,
// device or socket is refused at once (opening one could block for ever).
// `size` is the file's length in bytes.
bool openRegularFile(const std::string& path, File& file, std::uint64_t& size, std::string& error);

// Whether this processor keeps the low byte of a number first: PNG stores 16-bit samples high byte first.
inline bool littleEndianHost() {
  const std::uint16_t one = 1;
  return *reinterpret_cast<const unsigned char*>(&one) == 1;
}

// The length of an open file in bytes (0 when the system cannot say).
std::uint64_t fileBytesOf(std::FILE* file);
// The bytes of a decoded image; false when they would not fit in memory at all.
bool pixelBufferBytes(std::uint32_t width, std::uint32_t height, int channels, std::size_t& bytes);
// Offset of row `row` in a buffer of rows of `stride` bytes that is known to hold it.
std::size_t rowOffset(std::size_t stride, std::uint32_t row);
// Sizes `items` to `count`; false (nothing thrown) when memory runs out, so a
// reader can fail the one file with a line that says what it needed.
template <class T>
bool allocateItems(std::vector<T>& items, std::size_t count) {
  try {
    items.resize(count);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

// Grows `pixels` to `needed` bytes as rows really decode, never past `total`.
// The first step takes what `dataBytes` of coded data are likely to give (a
// real picture is rarely more than 64 times its file), later ones double: a
// file whose data runs out fails before its buffer is large, a whole one is
// rarely copied. False when memory runs out.
bool growPixels(std::vector<std::uint8_t>& pixels, std::size_t needed, std::size_t total, std::uint64_t dataBytes);

// Whether a reader puts the rows into the caller's sink: there is one that takes the picture, and the
// picture is no more than its data likely gives, which growPixels would take
// at once anyway (so a starved file cannot make the sink take more).
bool rowsGoToSink(const ReadOptions& options, const ImageFile& image, std::size_t pictureBytes,
                  std::uint64_t dataBytes);

// True when width x height is within the caller's pixel limit; otherwise
// `error` names the file, the declared size and how to raise the limit.
bool withinPixelLimit(const std::string& path, std::uint64_t width, std::uint64_t height, const ReadOptions& options,
                      std::string& error);
// True when a file of `fileBytes` can hold `neededBytes` of coded data at the
// format's densest coding of `densest` decoded bytes per coded byte; otherwise
// `error` says the file is truncated and by how much it falls short.
bool holdsEnoughData(const std::string& path, const char* format, std::uint64_t decodedBytes, std::uint64_t densest,
                     std::uint64_t fileBytes, std::string& error);

enum class ReadFault { Damaged, Truncated, Unsupported, OutOfMemory };
// "'a.png' is not a readable PNG file: damaged (CRC error)" and its kin.
std::string unreadable(const std::string& path, const char* format, ReadFault fault, const std::string& detail);
// The line for memory that ran out: the file and the megabytes it needed.
std::string outOfMemory(const std::string& path, std::size_t bytes);

// Readers and writers hand rows over in bands of this many between progress
// reports: small enough that a stop is acted on at once even for very wide
// images, large enough that the calls cost nothing.
constexpr std::uint32_t kRowBand = 16;
// The error text a reader or writer gives its library when the progress says stop.
extern const char kStoppedByCaller[];
// Reports `done` of `total` units of row work, scaled to the image's rows;
// false when the caller's progress says stop. An empty progress always goes on.
bool rowsMayGoOn(const RowProgress& progress, std::uint64_t done, std::uint64_t total, std::uint32_t rows);
// "reading 'a.png' was stopped" and its kin.
std::string stoppedWhile(const char* doing, const std::string& path);
