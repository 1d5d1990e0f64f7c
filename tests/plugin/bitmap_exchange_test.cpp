// The pixel copies between host rows and the WorkImage: byte order, row
// lengths, the row protocol, and the failures that leave nothing behind.
#include "plugin/bitmap_exchange.h"

#include <gtest/gtest.h>

#include <cstring>

#include "hostkit/test_controls.h"
#include "platform/test_controls.h"

namespace {

// Builds small RGB bitmaps with a known byte pattern, copies them into a work image of four bytes
// a pixel and back into a new bitmap, and compares the bytes. readSourceBitmap supplies the input
// of createResultBitmap, so in the second test the two byte reversals cancel out and each result
// row must equal its source row. The failure cases arm one fault, make the call, disarm it and
// compare counts with those taken beforehand, as the counts are not tied to one bitmap.
struct Patterned : BitmapBuffer {
  Patterned(unsigned width, unsigned height)
      : BitmapBuffer(width, height, width * 3, IMAGE_RGB24, 0, 0, nullptr, false) {
    for (unsigned y = 0; y < height; ++y) {
      for (unsigned x = 0; x < width * 3; ++x) row(y)[x] = static_cast<unsigned char>(y * 31 + x * 7 + 1);
    }
  }
};

TEST(ReadSourceBitmap, ReversesTheBytesOfEachPixelAndOnlyReads) {
  const Patterned source(5, 3);
  const long violations = bitmap_test::rowProtocolViolations();
  WorkImage work = readSourceBitmap(source);
  ASSERT_TRUE(work);
  for (unsigned y = 0; y < 3; ++y) {
    for (unsigned x = 0; x < 5; ++x) {
      // For x = 2, y = 1 the pixel starts at byte 4 * 7 = 28 of the work image and at byte 6 of
      // source row 1.
      const unsigned char* pixel = work.get() + 4 * (5 * y + x);
      const unsigned char* row = source.row(y) + 3 * x;
      EXPECT_EQ(pixel[0], row[2]);
      EXPECT_EQ(pixel[1], row[1]);
      EXPECT_EQ(pixel[2], row[0]);
    }
  }
  // One unlock for each of the three rows: a row left locked or locked twice changes the count.
  EXPECT_EQ(source.readUnlocks, 3);
  EXPECT_EQ(bitmap_test::rowProtocolViolations(), violations);
}

TEST(CreateResultBitmap, BuildsAPackedRowsBitmapWithTheSourcesDpi) {
  const struct {
    unsigned width, height;
  } sizes[] = {{1, 1}, {5, 2}, {4, 3}};  // rows of 3 and 15 bytes are not padded to 4
  for (const auto& size : sizes) {
    const Patterned source(size.width, size.height);
    WorkImage work = readSourceBitmap(source);
    ASSERT_TRUE(work);
    BitmapBuffer* result = createResultBitmap(work.get(), size.width, size.height, 300);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->rowBytes(), size.width * 3);
    EXPECT_EQ(result->format, IMAGE_RGB24);
    EXPECT_EQ(result->dpi, 300);
    EXPECT_EQ(result->origin, 0);
    EXPECT_FALSE(result->bottomUp);
    EXPECT_EQ(result->palette(), nullptr);
    EXPECT_EQ(result->writeUnlocks, static_cast<long>(size.height));
    for (unsigned y = 0; y < size.height; ++y) {
      EXPECT_EQ(0, std::memcmp(result->row(y), source.row(y), size.width * 3)) << "row " << y;
    }
    destroyResultBitmap(result);
  }
}

TEST(CreateResultBitmap, FailuresGiveNullAndLeaveNothing) {
  unsigned char work[4 * 6] = {};
  const long live = bitmap_test::liveBitmaps();
#if defined(QUENTA_HAVE_KERNEL_CONTROLS)
  const long blocks = kernel_test::globalBlocksInUse();
#endif
  const struct {
    const char* why;
    void (*arm)(bool);
  } cases[] = {
#if defined(QUENTA_HAVE_KERNEL_CONTROLS)
    {"no global-heap block", [](bool on) { kernel_test::failGlobalAlloc(on); }},
#endif
    {"the constructor throws", [](bool on) { bitmap_test::failConstruction(on); }},
    {"a row cannot be locked", [](bool on) { bitmap_test::failLockOfRow(on ? 1 : -1); }},
  };
  // On a 3 by 2 image the row fault hits the second row, so a bitmap already partly filled has to
  // be given up as well.
  for (const auto& c : cases) {
    c.arm(true);
    EXPECT_EQ(createResultBitmap(work, 3, 2, 0), nullptr) << c.why;
    c.arm(false);
    EXPECT_EQ(bitmap_test::liveBitmaps(), live) << c.why;
#if defined(QUENTA_HAVE_KERNEL_CONTROLS)
    EXPECT_EQ(kernel_test::globalBlocksInUse(), blocks) << c.why;
#endif
  }
}

}  // namespace
