// What the fuzz targets share: each input becomes a real file (the readers
// take paths and regular files only), and an oracle of the readers' memory:
// with the pixel limit as a user has it, a reader must hold no more than a
// fixed multiple of its input's size plus a constant (a starved or forged file
// fails before it is large), beside the pixels of a picture it did deliver.
#pragma once

#include <sanitizer/allocator_interface.h>
#include <unistd.h>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "imagefiles/image_files.h"
#include "imagefiles/input_file.h"

// A file of this process's own, rewritten for every input.
inline const std::string& fuzzInputPath(const char* name) {
  static const std::string path = "/tmp/quenta-fuzz-" + std::to_string(getpid()) + "-" + name;
  return path;
}

inline bool writeFuzzInput(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool ok = std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && ok;
}

inline ReadOptions fuzzReadOptions() {
  ReadOptions options;
  options.maxAncillaryBytes = std::size_t{1} << 20;
  return options;
}

// The heap in use and its peak, kept by the sanitizer's allocation hooks. They
// take no argument of ours, so the count is the one global of these targets.
struct HeapCount {
  std::atomic<std::int64_t> live{0};
  std::atomic<std::int64_t> peak{0};
};
inline HeapCount heapCount;

inline void countMalloc(const volatile void*, std::size_t size) {
  const std::int64_t now = heapCount.live += static_cast<std::int64_t>(size);
  std::int64_t peak = heapCount.peak;
  while (now > peak && !heapCount.peak.compare_exchange_weak(peak, now)) {
  }
}

inline void countFree(const volatile void* block) {
  heapCount.live -= static_cast<std::int64_t>(__sanitizer_get_allocated_size(const_cast<const void*>(block)));
}

// Starts counting (once) and marks where a read starts.
inline std::int64_t startHeapWatch() {
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(countMalloc, countFree) != 0;
  (void)installed;
  heapCount.peak = heapCount.live.load();
  return heapCount.live;
}

// What the readers may hold beyond `multiple` bytes a byte of input: libtiff's
// and the RGBA path's floors for small pictures, the decoders' own tables.
constexpr std::uint64_t kHeapConstant = std::uint64_t{256} << 20;

// Aborts (the fuzzer keeps the input) when the read from `start` held more
// than `multiple` x `inputBytes` + the constant, plus three times the pixels
// it delivered (growth doubles a buffer, and the old one is alive while it moves).
inline void checkHeapFollowsData(std::int64_t start, std::size_t inputBytes, std::uint64_t multiple,
                                 std::size_t deliveredBytes, const char* reader) {
  const std::uint64_t held = static_cast<std::uint64_t>(heapCount.peak - start);
  const std::uint64_t allowed = multiple * inputBytes + kHeapConstant + 3 * std::uint64_t{deliveredBytes};
  if (held <= allowed) return;
  std::fprintf(stderr, "%s reader held %llu bytes at its peak for %zu bytes of input (allowed %llu)\n", reader,
               static_cast<unsigned long long>(held), inputBytes, static_cast<unsigned long long>(allowed));
  std::abort();
}

// The body of a target whose reader takes an opened file whole (WebP, HEIF,
// JPEG XL): the input as a file, read once, its heap held to the oracle.
using WholeFileReader = bool (*)(const InputFile&, const ReadOptions&, ImageFile&, std::string&);

inline void fuzzWholeFileReader(const std::uint8_t* data, std::size_t size, const char* extension,
                                const ReadOptions& options, WholeFileReader read, std::uint64_t multiple,
                                const char* reader) {
  const std::string& path = fuzzInputPath(extension);
  if (!writeFuzzInput(path, data, size)) return;
  InputFile input;
  ImageFile image;
  std::string error;
  if (!openInputFile(path, input, error)) return;
  const std::int64_t start = startHeapWatch();
  const bool done = read(input, options, image, error);
  checkHeapFollowsData(start, size, multiple, done ? image.pixels.capacity() : 0, reader);
}
