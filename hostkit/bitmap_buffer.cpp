// The host's bitmap class (see bitmap_buffer.h). Used on the host's thread and
// the filter's calling thread; the counters are atomic so tests can read them anywhere.
#include "hostkit/bitmap_buffer.h"

#include "hostkit/checked_size.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#if defined(__linux__)
#  include "platform/fresh_pages.h"
#  include "platform/processors.h"
#endif
#if defined(_WIN32)
#  include <windows.h>
#endif
#if defined(QUENTA_TEST_SEAMS)
#  include <map>
#  include <mutex>

#  include "hostkit/test_controls.h"
#endif

namespace {

#if defined(QUENTA_TEST_SEAMS)
// The test variant's switches and counters (test_controls.h).
std::atomic<bitmap_test::ConstructionFault> constructionFault{bitmap_test::ConstructionFault::None};
std::atomic<long> lockFailureForNew{-1};
std::atomic<long> live{0};
std::atomic<long> violations{0};
std::mutex refusalsMutex;
std::map<const BitmapBuffer*, long> refusedRows;  // each bitmap's row that Lock refuses

#  if defined(_WIN32)
std::atomic<long> microsoftObjectsDestroyed{0};

// What a throw of Microsoft's run-time raises, the way it leaves a library
// built with it: the code, then the three parameters of its 32-bit run-time
// (its magic number, the object thrown, and the thrower's information, whose
// second word is the object's destructor, called with the object in ecx).
// The object lives in this frame, as a thrown object lives in its thrower's.
struct ThrownObject {
  int code;
};

#    if defined(__i386__)
void __attribute__((thiscall)) destroyThrownObject(ThrownObject* object) {
  if (object->code == 8) ++microsoftObjectsDestroyed;
}
#    endif

struct MicrosoftThrowInformation {
  unsigned attributes;
  void* destructor;
  void* forwardCompatibility;
  void* catchableTypes;
};

void raiseMicrosoftThrow() {
  ThrownObject object{8};
  MicrosoftThrowInformation information{};
#    if defined(__i386__)
  information.destructor = reinterpret_cast<void*>(&destroyThrownObject);
#    endif
  const ULONG_PTR parameters[3] = {0x19930520, reinterpret_cast<ULONG_PTR>(&object),
                                   reinterpret_cast<ULONG_PTR>(&information)};
  RaiseException(0xE06D7363, EXCEPTION_NONCONTINUABLE, 3, parameters);
}
#  endif

void throwConstructionFault() {
  switch (constructionFault.load()) {
    case bitmap_test::ConstructionFault::None: return;
    case bitmap_test::ConstructionFault::BadAlloc: throw std::bad_alloc();
    case bitmap_test::ConstructionFault::Int: throw 42;
    case bitmap_test::ConstructionFault::HostError: throw bitmap_test::HostError{7};
    case bitmap_test::ConstructionFault::MicrosoftThrow:
#  if defined(_WIN32)
      raiseMicrosoftThrow();
#  endif
      throw bitmap_test::HostError{8};
  }
}

void constructed(const BitmapBuffer* bitmap) {
  live.fetch_add(1);
  bitmap_test::failLockOf(bitmap, lockFailureForNew.load());
}

void destroyed(const BitmapBuffer* bitmap) {
  live.fetch_sub(1);
  bitmap_test::failLockOf(bitmap, -1);
}

bool lockRefused(const BitmapBuffer* bitmap, unsigned row) {
  const std::lock_guard<std::mutex> lock(refusalsMutex);
  const auto found = refusedRows.find(bitmap);
  return found != refusedRows.end() && found->second == static_cast<long>(row);
}

void protocolBreached() { violations.fetch_add(1); }
#else
// The product has no switches: a breach of the row protocol is only the
// caller's fault, which the test variant counts.
void throwConstructionFault() {}
void constructed(const BitmapBuffer*) {}
void destroyed(const BitmapBuffer*) {}
bool lockRefused(const BitmapBuffer*, unsigned) { return false; }
void protocolBreached() {}
#endif

#if defined(__linux__)
// Below this the rows are not worth a mapping of their own.
constexpr std::size_t kMappedFrom = std::size_t{4} << 20;
#endif

// Zero-filled rows without a pass of stores over them: calloc, too, takes large
// blocks fresh from the kernel and skips the zeroing. Large rows come mapped
// with every page in place (fresh_pages.h): the rows of a photograph are then
// written by one thread, a decoder's or a copy's, that meets no page fault.
unsigned char* zeroedPixels(std::size_t bytes) {
#if defined(__linux__)
  if (bytes >= kMappedFrom) return mapFreshPages(bytes, processorsOfThisProcess());
#endif
  return static_cast<unsigned char*>(std::calloc(bytes, 1));
}

void releasePixels(unsigned char* pixels, std::size_t bytes) {
#if defined(__linux__)
  if (bytes >= kMappedFrom) {
    unmapFreshPages(pixels, bytes);
    return;
  }
#endif
  (void)bytes;
  std::free(pixels);
}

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
    : width(w),
      height(h),
      format(f),
      dpi(dpiValue),
      origin(originValue),
      bottomUp(bottomUpRows),
      rowBytes_(rowBytes),
      palette_(),
      hasPalette_(pal != nullptr) {
  throwConstructionFault();
  const unsigned bpp = bytesPerPixel(f);
  if (bpp == 0) throw std::invalid_argument("unknown image format");
  if (static_cast<unsigned long long>(w) * bpp > rowBytes) throw std::invalid_argument("row too short for its pixels");
  pixelBytes_ = checkedPixelBytes(rowBytes, h);
  pixels_ = zeroedPixels(pixelBytes_);
  if (!pixels_) throw std::bad_alloc();
  if (pal) palette_ = *pal;
  constructed(this);
}

BitmapBuffer::~BitmapBuffer() {
  releasePixels(pixels_, pixelBytes_);
  if (lockedRow_) protocolBreached();  // destroyed with a row still out
  destroyed(this);
}

unsigned char* BitmapBuffer::Lock(unsigned r, unsigned count) {
  if (count == 0 || r >= height || count > height - r) return nullptr;
  if (lockRefused(this, r)) return nullptr;
  if (lockedRow_) protocolBreached();
  unsigned char* p = row(r);
  lockedRow_ = p;
  return p;
}

void BitmapBuffer::release(const unsigned char* r) const {
  if (!lockedRow_ || r != lockedRow_) protocolBreached();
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

#if defined(QUENTA_TEST_SEAMS)
namespace bitmap_test {
void failConstruction(bool fail) {
  constructionFault.store(fail ? ConstructionFault::BadAlloc : ConstructionFault::None);
}
void failConstructionWith(ConstructionFault fault) { constructionFault.store(fault); }
void failLockOfRow(long row) { lockFailureForNew.store(row); }
long liveBitmaps() { return live.load(); }
#  if defined(_WIN32)
long microsoftThrownObjectsDestroyed() { return microsoftObjectsDestroyed.load(); }
#  endif
long rowProtocolViolations() { return violations.load(); }
void failLockOf(const BitmapBuffer* bitmap, long row) {
  const std::lock_guard<std::mutex> lock(refusalsMutex);
  if (row < 0) {
    refusedRows.erase(bitmap);
  } else {
    refusedRows[bitmap] = row;
  }
}
}  // namespace bitmap_test
#endif
