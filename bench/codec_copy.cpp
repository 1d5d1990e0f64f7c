// One file decoded and encoded again by the image-file module alone, as
// `vips copy` does, for bench/codecs-vs-vips: the pixels and the ICC profile,
// no filter and no metadata copy.
//   quenta-codec-copy IN OUT [--quality N] [--lossless]
// The output's extension picks its kind; every processor this process may use
// takes part, as in the command.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "imagefiles/image_files.h"
#include "platform/processors.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: quenta-codec-copy IN OUT [--quality N] [--lossless]\n", stderr);
    return 2;
  }
  WriteOptions options;
  options.threads = processorsOfThisProcess();
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--lossless") == 0) options.lossless = true;
    if (std::strcmp(argv[i], "--quality") == 0 && i + 1 < argc) {
      options.quality = std::atoi(argv[++i]);
      options.qualityGiven = true;
    }
  }
  ReadOptions read;
  read.threads = options.threads;
  ImageFile image;
  ImageKind kind = ImageKind::Unknown;
  std::string error;
  if (!readImageFile(argv[1], read, image, kind, error) ||
      !writeImageAs(argv[2], kindForExtension(argv[2]), image, options, error)) {
    std::fprintf(stderr, "quenta-codec-copy: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
