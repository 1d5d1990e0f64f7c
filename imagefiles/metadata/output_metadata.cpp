// An output's metadata (see output_metadata.h).
#include "imagefiles/metadata/output_metadata.h"

#include "imagefiles/metadata/left_out_notices.h"

void prepareOutputMetadata(const SourceMetadata* metadata, const ImageFile& first, ImageKind kind, OutputMetadata& out,
                           WriteOptions& options) {
  out.notices = colourNotices(first, kind);
  if (kind == ImageKind::Tiff) {
    out.tiff = tiffMetadataOf(metadata, out.notices);
    options.tiffMetadata = &out.tiff;
    options.leftOut = &out.tagsLeftOut;
  } else {
    out.blocks = metadataBlocksOf(metadata, kind, out.notices);
    options.metadata = &out.blocks;
  }
}

std::vector<std::string> outputNotices(const OutputMetadata& out) {
  std::vector<std::string> notices = out.notices;
  if (!out.tagsLeftOut.empty()) notices.push_back(leftOutTags(out.tagsLeftOut));
  return notices;
}
