// libFuzzer target: where a picture ends in a stream, on any bytes, fed in
// pieces of any sizes. The end found must not depend on how the stream was
// cut, and never lie beyond the bytes fed.
#include <cstdio>
#include <cstdlib>

#include "imagefiles/picture_end.h"

namespace {

// The picture's length when `data` is fed in pieces of the sizes `cuts` gives
// in turn (0: all at once); SIZE_MAX when no end is found.
std::size_t endFedInPieces(const std::uint8_t* data, std::size_t size, const std::uint8_t* cuts, std::size_t cutCount) {
  PictureEnd end;
  std::size_t at = 0, cut = 0;
  while (at < size) {
    std::size_t piece = cutCount ? 1 + cuts[cut++ % cutCount] : size - at;
    if (piece > size - at) piece = size - at;
    const std::size_t used = feedPictureEnd(end, data + at, piece);
    if (used > piece) std::abort();
    at += used;
    if (end.phase == PictureEnd::Phase::Done) return at;
    if (used < piece) std::abort();  // only the end stops short of the piece
  }
  return SIZE_MAX;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first 8 bytes cut the rest into pieces; the rest is the stream.
  const std::size_t cutCount = size < 8 ? size : 8;
  const std::size_t whole = endFedInPieces(data + cutCount, size - cutCount, nullptr, 0);
  const std::size_t pieces = endFedInPieces(data + cutCount, size - cutCount, data, cutCount);
  if (whole != pieces) {
    std::fprintf(stderr, "the end moved with the cuts: %zu against %zu\n", whole, pieces);
    std::abort();
  }
  return 0;
}
