// Pixel copies between host rows and the WorkImage (see bitmap_exchange.h).
#include "plugin/bitmap_exchange.h"

#include <exception>
#include <limits>
#include <new>

#include "platform/kernel.h"
#include "plugin/row_copies.h"

namespace {

// The WorkImage is addressed with 32-bit byte counts downstream.
bool workImageBytes(std::uint32_t width, std::uint32_t height, std::size_t& bytes) {
  const std::uint64_t wanted = static_cast<std::uint64_t>(width) * height * 4u;
  if (wanted > std::numeric_limits<std::uint32_t>::max()) return false;
  bytes = static_cast<std::size_t>(wanted);
  return true;
}

}  // namespace

WorkImage readSourceBitmap(const BitmapBuffer& source) noexcept {
  std::size_t bytes = 0;
  if (!workImageBytes(source.width, source.height, bytes)) return nullptr;
  WorkImage work = allocateLargeBuffer(bytes);
  if (!work) return nullptr;
  // Lock is not const in the host's class, but the row is only ever read.
  BitmapBuffer& rows = const_cast<BitmapBuffer&>(source);
  for (std::uint32_t r = 0; r < source.height; ++r) {
    const unsigned char* p = rows.Lock(r, 1);
    if (!p) return nullptr;
    copyRowIn(p, work.get() + static_cast<std::size_t>(r) * source.width * 4u, source.width);
    source.Unlock(p);
  }
  return work;
}

BitmapBuffer* createResultBitmap(const unsigned char* work, std::uint32_t width, std::uint32_t height,
                                 std::int32_t dpi) noexcept {
  if (static_cast<std::uint64_t>(width) * 3u > std::numeric_limits<unsigned>::max()) return nullptr;
  void* storage = GlobalAlloc(GMEM_ZEROINIT, sizeof(BitmapBuffer));
  if (!storage) return nullptr;
  BitmapBuffer* result = nullptr;
  try {
    result = new (storage) BitmapBuffer(width, height, width * 3u, IMAGE_RGB24, dpi, 0, nullptr, false);
  } catch (const std::exception&) {
    GlobalFree(storage);
    return nullptr;
  }
  for (std::uint32_t r = 0; r < result->height; ++r) {
    unsigned char* q = result->Lock(r, 1);
    if (!q) {
      destroyResultBitmap(result);
      return nullptr;
    }
    copyRowOut(work + static_cast<std::size_t>(r) * width * 4u, q, result->width);
    result->Unlock(q);
  }
  return result;
}

void destroyResultBitmap(BitmapBuffer* bitmap) noexcept {
  if (!bitmap) return;
  bitmap->~BitmapBuffer();
  GlobalFree(bitmap);
}
