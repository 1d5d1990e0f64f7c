// An output's metadata (see output_metadata.h).
#include "imagefiles/metadata/output_metadata.h"

#include <cerrno>

#include "imagefiles/metadata/left_out_notices.h"
#include "imagefiles/metadata/png_colour_profile.h"

namespace {

// The resolution EXIF gives, for a page whose file gave none of its own.
void takeExifResolution(const SourceMetadata* metadata, ImageFile& image) {
  double x = 0, y = 0;
  // A resolution counts only when both axes are positive: a page with 300 x 0 takes both values
  // from EXIF, never just the missing one.
  if (image.dpiX > 0 && image.dpiY > 0) return;
  if (!exifResolution(metadata, x, y)) return;
  image.dpiX = x;
  image.dpiY = y;
}

}  // namespace

FirstPageMetadata readFirstPageMetadata(const ImageSource* source, ImageFile& first, ImageKind outputKind,
                                        std::vector<std::string>& problems) {
  FirstPageMetadata read;
  if (source) read.metadata = readSourceMetadata(*source, problems);
  // Comes before addResolutionToExif, which is handed the page's dpi as this call leaves it.
  // Without a source the metadata pointer is null here and in the calls below.
  takeExifResolution(read.metadata.get(), first);
  const ImageKind kind = outputKind;
  if (kind == ImageKind::Webp || kind == ImageKind::Heic || kind == ImageKind::Avif ||
      kind == ImageKind::Jxl)  // their only place for it
    addResolutionToExif(read.metadata.get(), first.dpiX, first.dpiY);
  // The page still carries its PNG chunks in pngColour, so only other kinds need them translated.
  if (outputKind != ImageKind::Png) {
    addPngColour(read.metadata.get(), first.pngColour);
    pngColourAsProfile(first);
  }
  read.orientation = orientationOf(read.metadata.get());
  return read;
}

namespace {

constexpr std::uint16_t kSoftwareTag = 305;
// The largest XMP packet a JPEG's segment holds (64 KB less its length and signature).
constexpr std::size_t kJpegXmpBytes = 65533 - 29;

// TIFF's Software tag says the writing program: the input's gives way to ours.
void setTiffSoftware(std::vector<TiffTag>& imageTags, const std::string& software) {
  TiffTag tag;
  tag.tag = kSoftwareTag;
  tag.name = "Software";
  tag.bytes.assign(software.begin(), software.end());
  // An existing Software tag is overwritten in place, so the list keeps its order and gains no
  // second tag 305.
  for (TiffTag& existing : imageTags)
    if (existing.tag == kSoftwareTag) {
      existing = tag;
      return;
    }
  imageTags.push_back(tag);
}

void addHistory(std::string& packet, const Provenance& provenance, ImageKind kind) {
  std::string withHistory;
  if (!packetWithHistory(packet, provenance, withHistory)) return;
  // The limit is 65533 - 29 = 65504 bytes: a packet of 65504 takes the entry, one of 65505 leaves
  // `packet` untouched.
  if (kind == ImageKind::Jpeg && withHistory.size() > kJpegXmpBytes) return;  // the packet as it came, then
  packet = withHistory;
}

void addProvenance(const Provenance& provenance, ImageKind kind, OutputMetadata& out) {
  // An empty software name turns off the history entry too, not just the Software tag.
  if (provenance.software.empty()) return;
  if (kind == ImageKind::Tiff) {
    setTiffSoftware(out.tiff.imageTags, provenance.software);
    std::string packet(out.tiff.xmp.begin(), out.tiff.xmp.end());
    addHistory(packet, provenance, kind);
    out.tiff.xmp.assign(packet.begin(), packet.end());
    return;
  }
  // Only PNG is set here; a JPEG's software already went into metadataBlocksOf with the encoding.
  if (kind == ImageKind::Png) out.blocks.software = provenance.software;
  addHistory(out.blocks.xmp, provenance, kind);
}

}  // namespace

void prepareOutputMetadata(const SourceMetadata* metadata, const ImageFile& first, ImageKind kind,
                           const Provenance& provenance, OutputMetadata& out, WriteOptions& options) {
  // Assigns, dropping notices from an earlier use of `out`; the encoders below append, so colour
  // notices come first.
  out.notices = colourNotices(first, kind);
  if (kind == ImageKind::Tiff) {
    out.tiff = tiffMetadataOf(metadata, out.notices);
    // `options` now points into `out`, which must stay in place and outlive the writer.
    options.tiffMetadata = &out.tiff;
    options.leftOut = &out.tagsLeftOut;
  } else {
    out.blocks = metadataBlocksOf(metadata, kind, out.notices, provenance.software);
    options.metadata = &out.blocks;
  }
  // Must follow the encoding, whose result it edits in place; the pointers set above stay valid.
  addProvenance(provenance, kind, out);
}

std::vector<std::string> outputNotices(const OutputMetadata& out) {
  std::vector<std::string> notices = out.notices;
  if (!out.tagsLeftOut.empty()) notices.push_back(leftOutTags(out.tagsLeftOut));
  return notices;
}

bool startOutputPages(const std::string& path, const OutputRequest& request, const WriteOptions& options,
                      OutputPages& out, std::string& error) {
  // Copied first, because the next steps set metadata pointers in this copy and the caller's
  // options stay as they were.
  out.options = options;
  Provenance provenance = provenanceOf(request.version, request.settings, request.kind);
  const std::string& more = request.moreOptions;
  // `more` starts with a space, which separates it from earlier parameters; with none before it,
  // substr(1) drops that space.
  if (!more.empty()) provenance.parameters += provenance.parameters.empty() ? more.substr(1) : more;
  // `request.first` is dereferenced unchecked, so the caller must set it despite its null default.
  prepareOutputMetadata(request.metadata, *request.first, request.kind, provenance, out.metadata, out.options);
  out.writer = startPageWriter(path, request.kind, request.pages, out.options, error);
  return out.writer != nullptr;
}

bool finishOutputPages(OutputPages& out, bool written, std::string& error) {
  // A stopped write skips finishPages, and `error` keeps what the caller has in it.
  const bool ok = written && out.writer && finishPages(*out.writer, error);
  const int code = errno;  // what the writer met, not what its clean-up did
  out.writer.reset();
  errno = code;
  // Gathered last, since the writer reports into tagsLeftOut through options.leftOut.
  out.notices = outputNotices(out.metadata);
  return ok;
}
