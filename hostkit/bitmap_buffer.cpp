// The host's bitmap class (see bitmap_buffer.h). Used on the host's thread and
// the filter's calling thread; the counters are atomic so tests can read them anywhere.
#include "hostkit/bitmap_buffer.h"

#include "hostkit/checked_size.h"

#include <atomic>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {
std::atomic<bool> constructionFails{false};
std::atomic<long> lockFailureForNew{-1};
std::atomic<long> live{0};
std::atomic<long> violations{0};

std::size_t checkedPixelBytes(unsigned rowBytes, unsigned height) {
  std::size_t bytes = 0;
  // One spare byte keeps the row addresses of an empty bitmap non-null.
  if (!hostkit::checkedProduct(rowBytes, height, &bytes) || !hostkit::checkedSum(bytes, 1, &bytes))
    throw std::bad_alloc();
  return bytes;
}
}  // namespace

unsigned bytesPerPixel(ImageFormat format) {
  switch (format) {
    case IMAGE_GRAY8: return 1;
    case IMAGE_RGBA32: return 4;
    case IMAGE_RGB24: return 3;
  }
  return 0;
}

BitmapBuffer::BitmapBuffer(unsigned w, unsigned h, unsigned rowBytes, ImageFormat f, int dpiValue, int originValue,
                           const kal_palette* pal, bool bottomUpRows)
    : width(w), height(h), format(f), dpi(dpiValue), origin(originValue), bottomUp(bottomUpRows),
      failLockRow(lockFailureForNew.load()), rowBytes_(rowBytes), palette_(), hasPalette_(pal != nullptr) {
  if (constructionFails.load()) throw std::bad_alloc();
  const unsigned bpp = bytesPerPixel(f);
  if (bpp == 0) throw std::invalid_argument("unknown image format");
  if (static_cast<unsigned long long>(w) * bpp > rowBytes) throw std::invalid_argument("row too short for its pixels");
  pixels_.assign(checkedPixelBytes(rowBytes, h), 0);
  if (pal) palette_ = *pal;
  live.fetch_add(1);
}

BitmapBuffer::~BitmapBuffer() {
  if (lockedRow_) violations.fetch_add(1);  // destroyed with a row still out
  live.fetch_sub(1);
}

unsigned char* BitmapBuffer::Lock(unsigned r, unsigned count) {
  if (count == 0 || r >= height || count > height - r) return nullptr;
  if (static_cast<long>(r) == failLockRow) return nullptr;
  if (lockedRow_) violations.fetch_add(1);
  unsigned char* p = row(r);
  lockedRow_ = p;
  return p;
}

void BitmapBuffer::release(const unsigned char* r) const {
  if (!lockedRow_ || r != lockedRow_) violations.fetch_add(1);
  lockedRow_ = nullptr;
}

void BitmapBuffer::Unlock(const unsigned char* r) const {
  ++readUnlocks;
  release(r);
}

void BitmapBuffer::Unlock(unsigned char* r) {
  ++writeUnlocks;
  release(r);
}

namespace bitmap_test {
void failConstruction(bool fail) { constructionFails.store(fail); }
void failLockOfRow(long row) { lockFailureForNew.store(row); }
long liveBitmaps() { return live.load(); }
long rowProtocolViolations() { return violations.load(); }
}  // namespace bitmap_test
