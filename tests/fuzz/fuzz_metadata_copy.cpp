// libFuzzer target: the metadata copy from any bytes into a small written
// picture of each kind (the first byte chooses which), as the command does
// when it writes an output: the writer puts it beside the pixels.
#include <utility>

#include "imagefiles/image_source.h"
#include "imagefiles/metadata/metadata_copy.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

ImageFile smallPicture() {
  ImageFile image;
  image.width = 8;
  image.height = 4;
  image.channels = 3;
  image.pixels.assign(8 * 4 * 3, 0x80);
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  startMetadataSupport();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const ImageKind kinds[] = {ImageKind::Png, ImageKind::Jpeg, ImageKind::Tiff, ImageKind::Webp};
  const std::string& source = fuzzInputPath("meta-source");
  const std::string& target = fuzzInputPath("meta-target");
  if (!writeFuzzInput(source, data + 1, size - 1)) return 0;
  InputFile input;
  ImageSource opened;
  std::string error;
  if (!openInputFile(source, input, error) || !openImageSource(std::move(input), opened, error)) return 0;
  std::vector<std::string> notices;
  const SourceMetadataPtr metadata = readSourceMetadata(opened, notices);
  if (!metadata) return 0;
  const ImageKind kind = kinds[data[0] % 4];
  const TiffMetadata tiff = tiffMetadataOf(metadata.get(), notices);
  const MetadataBlocks blocks = metadataBlocksOf(metadata.get(), kind, notices);
  WriteOptions options;
  if (kind == ImageKind::Tiff) options.tiffMetadata = &tiff;
  if (kind != ImageKind::Tiff) options.metadata = &blocks;
  writeImageAs(target, kind, smallPicture(), options, error);
  return 0;
}
