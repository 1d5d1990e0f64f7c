// Pixel copies between host rows and the WorkImage (see bitmap_exchange.h).
#include "plugin/bitmap_exchange.h"

#include <limits>
#include <new>

#include "engine/checked_size.h"
#include "platform/kernel.h"
#include "plugin/foreign_throws.h"
#include "plugin/row_copies.h"

namespace {

// The engine and the copies address a WorkImage with 32-bit byte counts, and a
// 32-bit host could never map one that large anyway: 2^32 bytes or more is refused.
constexpr std::uint64_t kWorkImageLimit = std::uint64_t{1} << 32;

bool workImageBytes(std::uint32_t width, std::uint32_t height, std::size_t* bytes) {
  std::size_t rowBytes = 0;
  std::size_t total = 0;
  if (!checkedProduct(width, 4u, &rowBytes) || !checkedProduct(rowBytes, height, &total)) return false;
  if (static_cast<std::uint64_t>(total) >= kWorkImageLimit) return false;
  *bytes = total;
  return true;
}

// The host's bitmap class takes its row length as an unsigned int.
bool resultRowBytes(std::uint32_t width, unsigned* rowBytes) {
  std::size_t bytes = 0;
  if (!checkedProduct(width, 3u, &bytes) || bytes > std::numeric_limits<unsigned>::max()) return false;
  *rowBytes = static_cast<unsigned>(bytes);
  return true;
}

struct ResultConstruction {
  void* storage;
  std::uint32_t width, height;
  unsigned rowBytes;
  std::int32_t dpi;
  BitmapBuffer* result;
};

void constructResult(void* context) {
  auto* c = static_cast<ResultConstruction*>(context);
  c->result = new (c->storage) BitmapBuffer(c->width, c->height, c->rowBytes, IMAGE_RGB24, c->dpi, 0, nullptr, false);
}

// Byte offset of a WorkImage row; the whole image's size has been checked.
std::size_t workRowOffset(std::uint32_t row, std::uint32_t width) { return static_cast<std::size_t>(row) * width * 4u; }

}  // namespace

WorkImage readSourceBitmap(const BitmapBuffer& source) noexcept {
  std::size_t bytes = 0;
  if (!workImageBytes(source.width, source.height, &bytes)) return nullptr;
  WorkImage work = allocateLargeBuffer(bytes);
  if (!work) return nullptr;
  // Lock is not const in the host's class, but the row is only ever read.
  BitmapBuffer& rows = const_cast<BitmapBuffer&>(source);
  for (std::uint32_t r = 0; r < source.height; ++r) {
    const unsigned char* p = rows.Lock(r, 1);
    if (!p) return nullptr;
    copyRowIn(p, work.get() + workRowOffset(r, source.width), source.width);
    source.Unlock(p);
  }
  return work;
}

BitmapBuffer* createResultBitmap(const unsigned char* work, std::uint32_t width, std::uint32_t height,
                                 std::int32_t dpi) noexcept {
  unsigned rowBytes = 0;
  if (!resultRowBytes(width, &rowBytes)) return nullptr;
  void* storage = GlobalAlloc(GMEM_ZEROINIT, sizeof(BitmapBuffer));
  if (!storage) return nullptr;
  // The host's library may throw what it likes: std::bad_alloc, a type of its
  // own, or the exception of another compiler's run-time.
  ResultConstruction construction{storage, width, height, rowBytes, dpi, nullptr};
  if (!runCatchingEveryThrow(constructResult, &construction)) {
    GlobalFree(storage);
    return nullptr;
  }
  BitmapBuffer* result = construction.result;
  for (std::uint32_t r = 0; r < result->height; ++r) {
    unsigned char* q = result->Lock(r, 1);
    if (!q) {
      destroyResultBitmap(result);
      return nullptr;
    }
    copyRowOut(work + workRowOffset(r, width), q, result->width);
    result->Unlock(q);
  }
  return result;
}

void destroyResultBitmap(BitmapBuffer* bitmap) noexcept {
  if (!bitmap) return;
  bitmap->~BitmapBuffer();
  GlobalFree(bitmap);
}
