// Metadata hand-over with exiv2 (see metadata_copy.h). exiv2 reports through
// exceptions; they end here and become a notice naming the item.
#include "imagefiles/metadata/metadata_copy.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include <exiv2/exiv2.hpp>

#include "imagefiles/image_source.h"
#include "imagefiles/metadata/carried_segments.h"
#include "imagefiles/metadata/descriptor_io.h"
#include "imagefiles/metadata/iptc_times.h"
#include "imagefiles/metadata/maker_notes.h"
#include "imagefiles/metadata/metadata_items.h"

struct SourceMetadata {
  Exiv2::ExifData exif;
  Exiv2::IptcData iptc;
  std::string xmpPacket;
  std::string comment;
  Segment photoshopResources;        // other than IPTC (see carried_segments.h)
  std::vector<Segment> extendedXmp;  // a JPEG's, each segment's payload after its signature
};

void SourceMetadataDeleter::operator()(SourceMetadata* metadata) const { delete metadata; }

namespace {

// Tags that describe how the source file stored its pixels, or point into it,
// not the picture: another file would be described wrongly by them. The
// writers set their own, and the thumbnail is not the enhanced picture.
// clang-format off
const char* const kStorageTags[] = {
    "ImageWidth", "ImageLength", "BitsPerSample", "Compression", "PhotometricInterpretation", "StripOffsets",
    "SamplesPerPixel", "RowsPerStrip", "StripByteCounts", "PlanarConfiguration", "TileWidth", "TileLength",
    "TileOffsets", "TileByteCounts", "ExtraSamples", "SampleFormat", "Predictor", "InterColorProfile",
    "NewSubfileType", "SubfileType", "FillOrder", "ColorMap", "SubIFDs", "ExifTag", "GPSTag", "XMLPacket",
    "IPTCNAA", "ImageResources", "XResolution", "YResolution", "ResolutionUnit", "PageNumber", "JPEGTables",
    "JPEGProc", "JPEGInterchangeFormat", "JPEGInterchangeFormatLength", "YCbCrCoefficients", "YCbCrSubSampling",
    "YCbCrPositioning", "ReferenceBlackWhite", "T4Options", "T6Options", "Thresholding", "CellWidth",
    "CellLength", "MinSampleValue", "MaxSampleValue", "GrayResponseUnit", "GrayResponseCurve", "TransferRange",
    "Indexed", "InteroperabilityTag", "OffsetSchema", "FreeOffsets", "FreeByteCounts",
    // The inks of CMYK pixels, which the readers turn into sRGB.
    "InkSet", "InkNames", "NumberOfInks"};
// clang-format on

// The resolution is the pixel writers' own in a TIFF; JPEG and PNG keep IFD0's as EXIF too.
bool isResolutionTag(const std::string& name) {
  return name == "XResolution" || name == "YResolution" || name == "ResolutionUnit";
}

bool isStorageTag(const Exiv2::Exifdatum& datum, ImageKind kind) {
  if (datum.tag() == 0 && datum.groupName() != "GPSInfo") return true;  // junk some writers leave; GPS 0 is its version
  const std::string name = datum.tagName();
  if (isResolutionTag(name)) return kind == ImageKind::Tiff || datum.groupName() != "Image";
  for (const char* storage : kStorageTags)
    if (name == storage) return true;
  return false;
}

// A maker note is the camera's own structure, which exiv2 rebuilds from all its
// values (a version at index 0 says how an array is laid out), so none is
// taken for storage; only its preview, which shows the picture before
// enhancement as the EXIF thumbnail does, is left out.
bool keptInMakerNote(const Exiv2::Exifdatum& datum) {
  const std::string name = datum.tagName();
  return name != "JPEGInterchangeFormat" && name != "JPEGInterchangeFormatLength";
}

// What belongs to the picture: IFD0, the EXIF and GPS directories, the maker
// note's own groups and, outside TIFF (see tiffMetadataOf), the
// interoperability directory.
Exiv2::ExifData pictureExif(const Exiv2::ExifData& exif, ImageKind kind) {
  Exiv2::ExifData kept;
  for (const Exiv2::Exifdatum& datum : exif) {
    const std::string group = datum.groupName();
    if (Exiv2::ExifTags::isMakerGroup(group)) {
      if (keptInMakerNote(datum)) kept.add(datum);
      continue;
    }
    const bool ifd0 = group == "Image", own = group == "Photo" || group == "GPSInfo" || group == "Iop";
    const bool otherImage =
        group == "Thumbnail" || group.compare(0, 5, "Image") == 0 || group.compare(0, 6, "SubImage") == 0;
    if ((ifd0 || own || !otherImage) && !isStorageTag(datum, kind)) kept.add(datum);
  }
  return kept;
}

// The numerators and denominators as stored: exiv2's toRational gives an
// unsigned rational's terms as signed ones and would turn 2^31 and above negative.
std::vector<std::uint32_t> storedRationals(const Exiv2::Exifdatum& datum) {
  std::vector<std::uint32_t> terms;
  const Exiv2::Value::AutoPtr value = datum.getValue();
  if (const auto* u = dynamic_cast<const Exiv2::URationalValue*>(value.get())) {
    for (const Exiv2::URational& r : u->value_) terms.insert(terms.end(), {r.first, r.second});
  } else if (const auto* s = dynamic_cast<const Exiv2::RationalValue*>(value.get())) {
    for (const Exiv2::Rational& r : s->value_)
      terms.insert(terms.end(), {static_cast<std::uint32_t>(r.first), static_cast<std::uint32_t>(r.second)});
  }
  return terms;
}

// GeoTIFF's tags, which exiv2 knows only by number: notices name them.
std::string tagName(const Exiv2::Exifdatum& datum) {
  static const std::pair<std::uint16_t, const char*> kGeoTiff[] = {
      {33550, "ModelPixelScaleTag"}, {33922, "ModelTiepointTag"},   {34264, "ModelTransformationTag"},
      {34735, "GeoKeyDirectoryTag"}, {34736, "GeoDoubleParamsTag"}, {34737, "GeoAsciiParamsTag"}};
  if (datum.groupName() == "Image")
    for (const auto& geo : kGeoTiff)
      if (datum.tag() == geo.first) return std::string("GeoTIFF ") + geo.second;
  return datum.key();
}

TiffTag tiffTagOf(const Exiv2::Exifdatum& datum) {
  TiffTag tag;
  tag.tag = datum.tag();
  tag.name = tagName(datum);
  const Exiv2::TypeId type = datum.typeId();
  if (type == Exiv2::asciiString || type == Exiv2::undefined || type == Exiv2::unsignedByte ||
      type == Exiv2::signedByte || type == Exiv2::comment) {
    tag.bytes.resize(datum.size());
    if (!tag.bytes.empty()) datum.copy(tag.bytes.data(), Exiv2::littleEndian);
    return tag;
  }
  const bool rational = type == Exiv2::unsignedRational || type == Exiv2::signedRational;
  for (long i = 0; i < datum.count(); ++i) {
    const Exiv2::Rational r = rational ? datum.toRational(i) : Exiv2::Rational(0, 1);
    tag.numbers.push_back(rational ? (r.second ? static_cast<double>(r.first) / r.second : 0.0)
                                   : static_cast<double>(datum.toFloat(i)));
  }
  if (rational) tag.rationals = storedRationals(datum);
  return tag;
}

// The IPTC records of one Photoshop segment, as stored; empty when it holds none.
std::vector<std::uint8_t> iptcRecordsOf(const std::vector<std::uint8_t>& segment) {
  const Exiv2::byte* record = nullptr;
  std::uint32_t header = 0, size = 0;
  const long length = static_cast<long>(segment.size());
  if (Exiv2::Photoshop::locateIptcIrb(segment.data(), length, &record, &header, &size) != 0) return {};
  const std::size_t at = static_cast<std::size_t>(record - segment.data());
  if (at > segment.size() || header > segment.size() - at || size > segment.size() - at - header) return {};
  return std::vector<std::uint8_t>(record + header, record + header + size);
}

// IPTC from every Photoshop segment, for a JPEG whose first segment held none.
Exiv2::IptcData iptcOfEverySegment(const ImageSource& source) {
  Exiv2::IptcData all;
  for (const std::vector<std::uint8_t>& segment : photoshopSegments(source)) {
    const std::vector<std::uint8_t> records = iptcRecordsOf(segment);
    Exiv2::IptcData part;
    if (records.empty() || Exiv2::IptcParser::decode(part, records.data(), static_cast<std::uint32_t>(records.size())))
      continue;
    for (const Exiv2::Iptcdatum& datum : part) all.add(datum);
  }
  return all;
}

// The IPTC records of every Photoshop segment, joined in file order.
std::vector<std::uint8_t> rawIptcOf(const ImageSource& source) {
  std::vector<std::uint8_t> raw;
  for (const std::vector<std::uint8_t>& segment : photoshopSegments(source)) {
    const std::vector<std::uint8_t> records = iptcRecordsOf(segment);
    raw.insert(raw.end(), records.begin(), records.end());
  }
  return raw;
}

// A TIFF's IPTC as stored: its tag's values in the file's own byte order, or
// the IPTC among its Photoshop resources, where exiv2 looks when there is no such tag.
std::vector<std::uint8_t> rawIptcOf(const Exiv2::ExifData& exif, Exiv2::ByteOrder order) {
  auto tag = exif.findKey(Exiv2::ExifKey("Exif.Image.IPTCNAA"));
  const bool resources = tag == exif.end();
  if (resources) tag = exif.findKey(Exiv2::ExifKey("Exif.Image.ImageResources"));
  std::vector<std::uint8_t> raw;
  if (tag == exif.end() || tag->size() == 0) return raw;
  raw.resize(static_cast<std::size_t>(tag->size()));
  tag->copy(raw.data(), order == Exiv2::invalidByteOrder ? Exiv2::littleEndian : order);
  return resources ? iptcRecordsOf(raw) : raw;
}

// What one item's file gives (see metadata_items.h); exiv2's exceptions go to the caller.
void readItem(SourceMetadata& meta, const MetadataItem& item, const ImageSource& source) {
  Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(item.file.data(), static_cast<long>(item.file.size()));
  image->readMetadata();
  if (item.name == "EXIF") meta.exif = image->exifData();
  if (item.name == "IPTC") meta.iptc = image->iptcData();
  if (item.name == "IPTC" && meta.iptc.empty() && image->mimeType() == "image/jpeg")
    meta.iptc = iptcOfEverySegment(source);
  if (item.name == "IPTC" && image->mimeType() == "image/jpeg") {
    const std::vector<std::uint8_t> raw = rawIptcOf(source);
    keepTimesAsWritten(meta.iptc, raw.data(), raw.size());
  }
  image->writeXmpFromPacket(true);  // the file's own packet, not exiv2's re-encoding of what it understood
  if (item.name == "XMP") meta.xmpPacket = image->xmpPacket();
  if (item.name == "comment") meta.comment = image->comment();
}

// The file's own XMP packet from a TIFF's XMLPacket tag: exiv2 parses it into
// its XMP data and keeps no packet of a TIFF.
std::string tiffXmpPacket(const Exiv2::ExifData& exif) {
  const auto tag = exif.findKey(Exiv2::ExifKey("Exif.Image.XMLPacket"));
  if (tag == exif.end() || tag->size() == 0) return std::string();
  std::string packet(static_cast<std::size_t>(tag->size()), '\0');
  tag->copy(reinterpret_cast<Exiv2::byte*>(&packet[0]), Exiv2::littleEndian);
  return packet.substr(0, packet.find_last_of('>') + 1);  // without the padding some writers leave after it
}

// A TIFF's metadata is one structure: read whole, from the input's own
// descriptor as the pixels are, so a file replaced meanwhile cannot lend its metadata.
void readWhole(SourceMetadata& meta, const InputFile& input) {
  Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(descriptorIo(input));
  if (!image.get()) throw Exiv2::Error(Exiv2::kerFileContainsUnknownImageType, input.name);
  image->readMetadata();
  meta.exif = image->exifData();
  meta.iptc = image->iptcData();
  const std::vector<std::uint8_t> raw = rawIptcOf(meta.exif, image->byteOrder());
  keepTimesAsWritten(meta.iptc, raw.data(), raw.size());
  image->writeXmpFromPacket(true);
  meta.xmpPacket = image->xmpPacket();
  if (meta.xmpPacket.empty()) meta.xmpPacket = tiffXmpPacket(meta.exif);
  meta.comment = image->comment();
}

// Keys of `exif` that do not come back from exiv2's encoding of it.
std::vector<std::string> lostInEncoding(const Exiv2::ExifData& exif) {
  Exiv2::Blob blob;
  Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
  Exiv2::ExifData back;
  if (!blob.empty()) Exiv2::ExifParser::decode(back, blob.data(), static_cast<std::uint32_t>(blob.size()));
  std::vector<std::string> lost;
  for (const Exiv2::Exifdatum& datum : exif)
    if (back.findKey(Exiv2::ExifKey(datum.key())) == back.end()) lost.push_back(datum.key());
  return lost;
}

// exiv2 drops none smaller than this for the size of its JPEG segment.
constexpr long kLargeTag = 4096;

// Whether exiv2's JPEG encoding drops a tag of `exif` for its size.
bool tooLargeForSegment(const Exiv2::ExifData& exif) {
  for (const std::string& key : lostInEncoding(exif))
    if (exif.findKey(Exiv2::ExifKey(key))->size() > kLargeTag) return true;
  return false;
}

// EXIF as a TIFF structure of any size, as a PNG's eXIf chunk holds it (it has
// no 64 KB rule): exiv2's TIFF encoder, which re-bases a maker note as well.
// Empty when it cannot be had, or loses a tag the segment's encoding keeps.
std::vector<std::uint8_t> exifOfAnySize(const Exiv2::ExifData& exif) {
  Exiv2::MemIo io;
  Exiv2::TiffParser::encode(io, nullptr, 0, Exiv2::littleEndian, exif, Exiv2::IptcData(), Exiv2::XmpData());
  std::vector<std::uint8_t> block(static_cast<std::size_t>(io.size()));
  if (block.empty() || io.seek(0, Exiv2::BasicIo::beg) != 0 ||
      io.read(block.data(), static_cast<long>(block.size())) != static_cast<long>(block.size()))
    return {};
  Exiv2::ExifData back;
  Exiv2::ExifParser::decode(back, block.data(), static_cast<std::uint32_t>(block.size()));
  const std::vector<std::string> lostHere = lostInEncoding(exif);
  for (const Exiv2::Exifdatum& datum : exif) {
    const bool keptBySegment =
        std::find(lostHere.begin(), lostHere.end(), datum.key()) == lostHere.end() || datum.size() > kLargeTag;
    if (keptBySegment && back.findKey(Exiv2::ExifKey(datum.key())) == back.end()) return {};
  }
  return block;
}

// exiv2 writes EXIF into a JPEG or PNG as one JPEG APP1 segment, 64 KB in all,
// and where it does not fit drops its large tags without a word. The largest
// of those is left out here, by name, until the rest fits; tags exiv2 leaves
// out for other reasons (under 4 KB) are not its size's doing.
void leaveOutOversizedTags(Exiv2::ExifData& exif, std::vector<std::string>& notices) {
  for (;;) {
    auto largest = exif.end();
    for (const std::string& key : lostInEncoding(exif)) {
      const auto datum = exif.findKey(Exiv2::ExifKey(key));
      if (datum->size() > kLargeTag && (largest == exif.end() || datum->size() > largest->size())) largest = datum;
    }
    if (largest == exif.end()) return;
    notices.push_back("the EXIF tag " + largest->key() + " (" + std::to_string(largest->size()) +
                      " bytes) is left out: EXIF in a JPEG segment holds 64 KB in all");
    exif.erase(largest);
  }
}

// Bytes of the signature that starts a JPEG segment of EXIF and of XMP.
constexpr std::size_t kExifIdBytes = 6;
constexpr std::size_t kXmpIdBytes = 29;

// Whether a block of `bytes` fits one JPEG segment after its signature; one
// that does not is named, in exiv2's words for it.
bool fitsSegment(std::size_t bytes, std::size_t idBytes, const char* item, std::vector<std::string>& notices) {
  constexpr std::size_t kSegmentPayload = 0xFFFF - 2;  // its length field counts itself
  if (bytes + idBytes <= kSegmentPayload) return true;
  notices.push_back(
      std::string("the ") + item + " is left out (" +
      Exiv2::Error(Exiv2::kerTooLargeJpegSegment, item == std::string("comment") ? "JPEG comment" : item).what() + ")");
  return false;
}

// EXIF as exiv2 encodes it for a JPEG's APP1 segment (a maker note re-based
// to its new place), which a PNG's eXIf chunk holds as well; for a PNG, EXIF
// too large for the segment as a TIFF structure of its size.
std::vector<std::uint8_t> exifBlock(Exiv2::ExifData& exif, ImageKind kind, std::vector<std::string>& notices) {
  if (kind == ImageKind::Png && tooLargeForSegment(exif)) {
    std::vector<std::uint8_t> whole = exifOfAnySize(exif);
    if (!whole.empty()) return whole;
  }
  leaveOutOversizedTags(exif, notices);
  Exiv2::Blob blob;
  Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
  if (kind == ImageKind::Jpeg && !fitsSegment(blob.size(), kExifIdBytes, "EXIF", notices)) blob.clear();
  return std::vector<std::uint8_t>(blob.begin(), blob.end());
}

// The IPTC records inside Photoshop's image resources, beside the input's
// other resources, as a JPEG's APP13 and a PNG's raw IPTC profile hold them.
std::vector<std::uint8_t> photoshopBlock(const Exiv2::IptcData& iptc, const Segment& others) {
  const Exiv2::DataBuf resources =
      Exiv2::Photoshop::setIptcIrb(others.empty() ? nullptr : others.data(), static_cast<long>(others.size()), iptc);
  return std::vector<std::uint8_t>(resources.pData_, resources.pData_ + resources.size_);
}

// TIFF's place for a comment is IFD0's ImageDescription; one the input already has is kept.
void addCommentAsDescription(const std::string& comment, std::vector<TiffTag>& imageTags,
                             std::vector<std::string>& notices) {
  if (comment.empty()) return;
  constexpr std::uint16_t kImageDescription = 270;
  for (const TiffTag& tag : imageTags) {
    if (tag.tag != kImageDescription) continue;
    const std::string description(tag.bytes.begin(), std::find(tag.bytes.begin(), tag.bytes.end(), 0));
    if (description != comment)
      notices.push_back("the comment is left out: the TIFF's ImageDescription holds the EXIF's own");
    return;
  }
  TiffTag tag;
  tag.tag = kImageDescription;
  tag.name = "comment";
  tag.bytes.assign(comment.begin(), comment.end());
  imageTags.push_back(tag);
}

// A TIFF output takes the maker note as its bytes (see maker_notes.h): one
// whose offsets would point at the wrong bytes there is left out, by name.
bool keepsMakerNoteInTiff(const Exiv2::ExifData& exif, std::vector<std::string>& notices) {
  if (exif.findKey(Exiv2::ExifKey("Exif.Photo.MakerNote")) == exif.end()) return false;
  std::string maker;
  if (makerNoteMovesWhole(exif, maker)) return true;
  notices.push_back("the EXIF maker note (" + maker +
                    ") is left out: its offsets count from the input's own file, so in another TIFF they would "
                    "point at the wrong bytes (a JPEG or PNG output keeps it)");
  return false;
}

// What exiv2 reads but would not write into another file: a JPEG's extended
// XMP, and the Photoshop resources of a JPEG or a TIFF.
void readCarried(SourceMetadata& meta, const ImageSource& source) {
  meta.extendedXmp = extendedXmpSegments(source);
  const Segment jpeg = jpegPhotoshopBlock(source);
  meta.photoshopResources = keptPhotoshopResources(jpeg.data(), jpeg.size());
  const auto tiff = meta.exif.findKey(Exiv2::ExifKey("Exif.Image.ImageResources"));
  if (!meta.photoshopResources.empty() || tiff == meta.exif.end() || tiff->size() == 0) return;
  Segment block(static_cast<std::size_t>(tiff->size()));
  tiff->copy(block.data(), Exiv2::littleEndian);
  meta.photoshopResources = keptPhotoshopResources(block.data(), block.size());
}

// The main packet without its pointer to the extended packet (xmpNote's
// HasExtendedXMP, as an attribute or an element, under any prefix), for an
// output the extended packet does not go into: the GUID would point at nothing.
std::string withoutExtendedXmpNote(std::string packet) {
  const std::string name = ":HasExtendedXMP";
  for (std::size_t at = packet.find(name); at != std::string::npos; at = packet.find(name, at)) {
    std::size_t start = packet.find_last_of(" \t\r\n<", at);
    if (start == std::string::npos) break;
    const std::string qualified = packet.substr(start + 1, at + name.size() - start - 1);
    std::size_t end = std::string::npos;
    if (packet[start] == '<') {  // <xmpNote:HasExtendedXMP>GUID</xmpNote:HasExtendedXMP>
      const std::size_t close = packet.find("</" + qualified + ">", at);
      if (close != std::string::npos) end = close + qualified.size() + 3;
    } else {  // xmpNote:HasExtendedXMP="GUID", with the space before it
      const std::size_t equals = packet.find_first_not_of(" \t\r\n", at + name.size());
      const std::size_t quote = equals == std::string::npos ? equals : packet.find_first_not_of(" \t\r\n", equals + 1);
      if (equals != std::string::npos && packet[equals] == '=' && quote != std::string::npos &&
          (packet[quote] == '"' || packet[quote] == '\'')) {
        const std::size_t closing = packet.find(packet[quote], quote + 1);
        if (closing != std::string::npos) end = closing + 1;
      }
    }
    if (end == std::string::npos) {
      at += name.size();
      continue;
    }
    packet.erase(start, end - start);
    at = start;
  }
  return packet;
}

// Outputs without a place for them name what readCarried found.
void nameCarriedLeftOut(const SourceMetadata& meta, ImageKind kind, std::vector<std::string>& notices) {
  if (!meta.extendedXmp.empty())
    notices.push_back("the extended XMP (" + std::to_string(meta.extendedXmp.size()) +
                      (meta.extendedXmp.size() == 1 ? " segment" : " segments") +
                      ") is left out: only a JPEG holds it beside the main packet");
  if (kind != ImageKind::Tiff && !meta.photoshopResources.empty())
    notices.push_back(std::string("the Photoshop image resources other than IPTC are left out: ") + kindName(kind) +
                      " has no place for them");
}

// Kinds whose metadata is EXIF and XMP in chunks of their own (WebP): no IPTC, no comment.
bool keepsExifAndXmpOnly(ImageKind kind) {
  return kind == ImageKind::Webp || kind == ImageKind::Heic || kind == ImageKind::Avif || kind == ImageKind::Jxl;
}

// Such a kind's own items, each read alone: damaged EXIF costs the EXIF only.
void readContainerItems(SourceMetadata& meta, const MetadataBlocks& blocks, std::vector<std::string>& notices) {
  try {
    const Exiv2::ByteOrder order =
        blocks.exif.empty()
            ? Exiv2::littleEndian
            : Exiv2::ExifParser::decode(meta.exif, blocks.exif.data(), static_cast<std::uint32_t>(blocks.exif.size()));
    if (order == Exiv2::invalidByteOrder || (!blocks.exif.empty() && meta.exif.empty()))
      throw Exiv2::Error(Exiv2::kerNotAnImage, "EXIF");
  } catch (const std::exception& e) {
    meta.exif.clear();
    notices.push_back(std::string("the EXIF is left out (") + e.what() + ")");
  }
  meta.xmpPacket = blocks.xmp;
  const auto orientation = meta.exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
  if (blocks.pixelsUpright && orientation != meta.exif.end()) meta.exif.erase(orientation);
}

// What a kind of EXIF and XMP only cannot hold is named, item by item.
void nameUnheld(const SourceMetadata& meta, ImageKind kind, std::vector<std::string>& notices) {
  const std::string why = std::string(" is left out: ") + kindName(kind) + " has no place for it";
  if (!meta.iptc.empty()) notices.push_back("the IPTC" + why);
  if (!meta.comment.empty()) notices.push_back("the comment" + why);
}

}  // namespace

void startMetadataSupport() {
  Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
  Exiv2::XmpParser::initialize();
}

void stopMetadataSupport() { Exiv2::XmpParser::terminate(); }

SourceMetadataPtr readSourceMetadata(const ImageSource& source, std::vector<std::string>& notices) {
  SourceMetadataPtr meta(new SourceMetadata);
  std::vector<MetadataItem> items;
  MetadataBlocks container;
  try {
    if (containerMetadataOf(source.file, kDefaultMaxAncillaryBytes, container, notices)) {
      readContainerItems(*meta, container, notices);
      return meta;
    }
    if (!metadataItemsOf(source, items, notices)) readWhole(*meta, source.file);
  } catch (const std::exception& e) {
    notices.push_back(std::string("metadata not carried over (") + e.what() + ")");
    return nullptr;
  }
  for (const MetadataItem& item : items) {
    try {
      readItem(*meta, item, source);
    } catch (const std::exception& e) {
      notices.push_back("the " + item.name + " is left out (" + e.what() + ")");
    }
  }
  try {
    readCarried(*meta, source);
  } catch (const std::exception& e) {
    notices.push_back(std::string("the Photoshop image resources are left out (") + e.what() + ")");
  }
  return meta;
}

std::vector<std::string> metadataItems(const SourceMetadata* meta, ImageKind kind) {
  std::vector<std::string> items;
  if (!meta) return items;
  if (!pictureExif(meta->exif, kind).empty()) items.push_back("EXIF");
  if (!meta->iptc.empty()) items.push_back("IPTC");
  if (!meta->xmpPacket.empty()) items.push_back("XMP");
  if (keepsExifAndXmpOnly(kind)) return items;
  if (!meta->extendedXmp.empty() && kind == ImageKind::Jpeg) items.push_back("extended XMP");
  if (!meta->photoshopResources.empty() && kind != ImageKind::Png) items.push_back("Photoshop resources");
  if (meta->comment.empty()) return items;
  if (kind != ImageKind::Tiff) {
    items.push_back("comment");
    return items;
  }
  const auto description = meta->exif.findKey(Exiv2::ExifKey("Exif.Image.ImageDescription"));
  if (description == meta->exif.end() || description->toString() == meta->comment)
    items.push_back("comment (as ImageDescription)");
  return items;
}

bool hasExifThumbnail(const SourceMetadata* meta) {
  if (!meta) return false;
  return std::any_of(meta->exif.begin(), meta->exif.end(),
                     [](const Exiv2::Exifdatum& datum) { return datum.groupName() == "Thumbnail"; });
}

int orientationOf(const SourceMetadata* meta) {
  if (!meta) return 1;
  const auto found = meta->exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
  if (found == meta->exif.end() || found->count() < 1) return 1;
  const long value = found->toLong(0);
  return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
}

bool exifResolution(const SourceMetadata* meta, double& dpiX, double& dpiY) {
  if (!meta) return false;
  const auto x = meta->exif.findKey(Exiv2::ExifKey("Exif.Image.XResolution"));
  const auto y = meta->exif.findKey(Exiv2::ExifKey("Exif.Image.YResolution"));
  const auto unit = meta->exif.findKey(Exiv2::ExifKey("Exif.Image.ResolutionUnit"));
  if (x == meta->exif.end() || y == meta->exif.end()) return false;
  const long unitValue = unit == meta->exif.end() ? 2 : unit->toLong(0);
  if (unitValue != 2 && unitValue != 3) return false;  // 1: an aspect ratio, no size
  const double scale = unitValue == 3 ? 2.54 : 1.0;
  dpiX = x->toFloat(0) * scale;
  dpiY = y->toFloat(0) * scale;
  return dpiX > 0 && dpiY > 0;
}

void addPngColour(SourceMetadata* meta, const PngColour& colour) {
  if (!meta) return;
  Exiv2::ExifData& exif = meta->exif;
  const Exiv2::ExifKey space("Exif.Photo.ColorSpace");
  if (colour.srgbIntent >= 0 && exif.findKey(space) == exif.end()) exif[space.key()] = std::uint16_t{1};  // sRGB
}

void addResolutionToExif(SourceMetadata* meta, double dpiX, double dpiY) {
  if (!meta || !(dpiX > 0 && dpiY > 0)) return;
  Exiv2::ExifData& exif = meta->exif;
  if (exif.findKey(Exiv2::ExifKey("Exif.Image.XResolution")) != exif.end()) return;
  // Hundredths of a dot, as the JPEG and PNG fields hold no finer.
  exif["Exif.Image.XResolution"] = Exiv2::URational(static_cast<std::uint32_t>(dpiX * 100 + 0.5), 100);
  exif["Exif.Image.YResolution"] = Exiv2::URational(static_cast<std::uint32_t>(dpiY * 100 + 0.5), 100);
  exif["Exif.Image.ResolutionUnit"] = std::uint16_t{2};  // inches
}

TiffMetadata tiffMetadataOf(const SourceMetadata* meta, std::vector<std::string>& notices) {
  TiffMetadata out;
  if (!meta) return out;
  const bool makerNoteKept = keepsMakerNoteInTiff(meta->exif, notices);
  for (const Exiv2::Exifdatum& datum : pictureExif(meta->exif, ImageKind::Tiff)) {
    const std::string group = datum.groupName();
    if (group == "Image") out.imageTags.push_back(tiffTagOf(datum));
    if (group == "Photo" && (makerNoteKept || datum.tagName() != "MakerNote")) out.exifTags.push_back(tiffTagOf(datum));
    if (group == "GPSInfo") out.gpsTags.push_back(tiffTagOf(datum));
    if (group == "Iop") out.interopTags.push_back(tiffTagOf(datum));
  }
  const std::string packet = meta->extendedXmp.empty() ? meta->xmpPacket : withoutExtendedXmpNote(meta->xmpPacket);
  out.xmp.assign(packet.begin(), packet.end());
  if (!meta->iptc.empty()) {
    const Exiv2::DataBuf iptc = Exiv2::IptcParser::encode(meta->iptc);
    out.iptc.assign(iptc.pData_, iptc.pData_ + iptc.size_);
  }
  addCommentAsDescription(meta->comment, out.imageTags, notices);
  if (!meta->photoshopResources.empty()) {
    TiffTag resources;
    resources.tag = 34377;  // Photoshop's ImageResources
    resources.name = "Photoshop image resources";
    resources.bytes = meta->photoshopResources;
    out.imageTags.push_back(resources);
  }
  nameCarriedLeftOut(*meta, ImageKind::Tiff, notices);
  return out;
}

MetadataBlocks metadataBlocksOf(const SourceMetadata* meta, ImageKind kind, std::vector<std::string>& notices,
                                const std::string& software) {
  MetadataBlocks blocks;
  if (!meta) return blocks;
  try {
    Exiv2::ExifData exif = pictureExif(meta->exif, kind);
    // A JPEG's one place for the program that wrote it is its EXIF; a PNG has a text of its own for it.
    const Exiv2::ExifKey softwareKey("Exif.Image.Software");
    if (!software.empty() && (kind == ImageKind::Jpeg || exif.findKey(softwareKey) != exif.end()))
      exif[softwareKey.key()] = software;
    if (!exif.empty()) blocks.exif = exifBlock(exif, kind, notices);
  } catch (const std::exception& e) {
    notices.push_back(std::string("the EXIF is left out (") + e.what() + ")");
    blocks.exif.clear();
  }
  // A PNG's raw IPTC profile is read for its IPTC only: Photoshop's other resources go into JPEG alone.
  const Segment none;
  const Segment& resources = kind == ImageKind::Jpeg ? meta->photoshopResources : none;
  try {
    if (!keepsExifAndXmpOnly(kind) && (!meta->iptc.empty() || !resources.empty()))
      blocks.photoshop = photoshopBlock(meta->iptc, resources);
  } catch (const std::exception& e) {
    notices.push_back(std::string("the IPTC is left out (") + e.what() + ")");
  }
  if (kind != ImageKind::Jpeg) nameCarriedLeftOut(*meta, kind, notices);
  blocks.xmp = meta->xmpPacket;
  if (keepsExifAndXmpOnly(kind)) {
    nameUnheld(*meta, kind, notices);
    return blocks;
  }
  blocks.comment = meta->comment;
  if (kind != ImageKind::Jpeg) {
    if (!meta->extendedXmp.empty()) blocks.xmp = withoutExtendedXmpNote(blocks.xmp);
    return blocks;
  }
  blocks.extendedXmp = meta->extendedXmp;
  if (!fitsSegment(blocks.xmp.size(), kXmpIdBytes, "XMP", notices)) blocks.xmp.clear();
  if (!fitsSegment(blocks.comment.size(), 0, "comment", notices)) blocks.comment.clear();
  return blocks;
}
