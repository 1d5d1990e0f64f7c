// quenta-engine-cli: runs adaptiveToneMap on one raw WorkImage file so that the
// reference model can be compared with the engine from a script.
//
// File format, in and out: "QWI1", width and height as little-endian signed
// 32-bit integers, then width x height pixels of 4 bytes, rows packed.
// Usage: quenta-engine-cli IN OUT; prints "result N" (the engine's code).
#include "engine/adaptive_tone_map.h"
#include "platform/processors.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

bool readInt32(const unsigned char* p, std::int32_t* out) {
  std::uint32_t v =
      std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
  std::memcpy(out, &v, sizeof v);
  return true;
}

void writeInt32(unsigned char* p, std::int32_t value) {
  std::uint32_t v;
  std::memcpy(&v, &value, sizeof v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s IN OUT\n", argv[0]);
    return 2;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  if (!in) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 2;
  }
  unsigned char header[12];
  std::int32_t width = 0, height = 0;
  if (std::fread(header, 1, sizeof header, in) != sizeof header || std::memcmp(header, "QWI1", 4) != 0) {
    std::fprintf(stderr, "%s: not a QWI1 file\n", argv[1]);
    std::fclose(in);
    return 2;
  }
  readInt32(header + 4, &width);
  readInt32(header + 8, &height);
  std::size_t bytes = 0;
  if (width > 0 && height > 0) bytes = std::size_t(width) * std::size_t(height) * 4;
  // One spare byte lets the size check see a file that is too long.
  std::vector<unsigned char> work(bytes + 1);
  std::size_t got = std::fread(work.data(), 1, bytes + 1, in);
  std::fclose(in);
  if (got != bytes) {
    std::fprintf(stderr, "%s: expected %zu pixel bytes, found %zu or more\n", argv[1], bytes, got);
    return 2;
  }

  int result = adaptiveToneMap(work.data(), width, height, processorsOfThisProcess());

  std::FILE* out = std::fopen(argv[2], "wb");
  if (!out) {
    std::fprintf(stderr, "cannot create %s\n", argv[2]);
    return 2;
  }
  std::memcpy(header, "QWI1", 4);
  writeInt32(header + 4, width);
  writeInt32(header + 8, height);
  bool ok =
      std::fwrite(header, 1, sizeof header, out) == sizeof header && std::fwrite(work.data(), 1, bytes, out) == bytes;
  ok = (std::fclose(out) == 0) && ok;
  if (!ok) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 2;
  }
  std::printf("result %d\n", result);
  return 0;
}
