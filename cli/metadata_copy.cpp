// Metadata hand-over with exiv2 (see metadata_copy.h). exiv2 reports through
// exceptions; they end here and become a notice naming the item.
#include "cli/metadata_copy.h"

#include <cstring>
#include <new>

#include <exiv2/exiv2.hpp>

#include "cli/atomic_write.h"
#include "cli/descriptor_io.h"
#include "cli/jpeg_segments.h"

struct SourceMetadata {
  Exiv2::ExifData exif;
  Exiv2::IptcData iptc;
  std::string xmpPacket;
  std::string comment;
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
    "Indexed", "InteroperabilityTag", "OffsetSchema"};
// clang-format on

bool isStorageTag(const Exiv2::Exifdatum& datum) {
  if (datum.tag() == 0 && datum.groupName() != "GPSInfo") return true;  // junk some writers leave; GPS 0 is its version
  const std::string name = datum.tagName();
  for (const char* storage : kStorageTags)
    if (name == storage) return true;
  return false;
}

// What belongs to the picture: IFD0, the EXIF and GPS directories and the maker note's own groups.
Exiv2::ExifData pictureExif(const Exiv2::ExifData& exif) {
  Exiv2::ExifData kept;
  for (const Exiv2::Exifdatum& datum : exif) {
    const std::string group = datum.groupName();
    const bool ifd0 = group == "Image", own = group == "Photo" || group == "GPSInfo";
    const bool otherImage = group == "Thumbnail" || group.compare(0, 5, "Image") == 0 || group == "Iop" ||
                            group.compare(0, 6, "SubImage") == 0;
    if ((ifd0 || own || !otherImage) && !isStorageTag(datum)) kept.add(datum);
  }
  return kept;
}

TiffTag tiffTagOf(const Exiv2::Exifdatum& datum) {
  TiffTag tag;
  tag.tag = datum.tag();
  tag.name = datum.key();
  const Exiv2::TypeId type = datum.typeId();
  if (type == Exiv2::asciiString || type == Exiv2::undefined || type == Exiv2::unsignedByte ||
      type == Exiv2::signedByte || type == Exiv2::comment) {
    tag.bytes.resize(datum.size());
    if (!tag.bytes.empty()) datum.copy(tag.bytes.data(), Exiv2::littleEndian);
    return tag;
  }
  for (long i = 0; i < datum.count(); ++i) {
    const bool rational = type == Exiv2::unsignedRational || type == Exiv2::signedRational;
    const Exiv2::Rational r = rational ? datum.toRational(i) : Exiv2::Rational(0, 1);
    tag.numbers.push_back(rational ? (r.second ? static_cast<double>(r.first) / r.second : 0.0)
                                   : static_cast<double>(datum.toFloat(i)));
  }
  return tag;
}

// IPTC from every Photoshop segment, for a JPEG whose first segment held none.
Exiv2::IptcData iptcOfEverySegment(const InputFile& input) {
  Exiv2::IptcData all;
  for (const std::vector<std::uint8_t>& segment : photoshopSegments(input)) {
    const Exiv2::byte* record = nullptr;
    std::uint32_t header = 0, size = 0;
    const long length = static_cast<long>(segment.size());
    if (Exiv2::Photoshop::locateIptcIrb(segment.data(), length, &record, &header, &size) != 0) continue;
    const std::size_t at = static_cast<std::size_t>(record - segment.data());
    if (at > segment.size() || header > segment.size() - at || size > segment.size() - at - header) continue;
    Exiv2::IptcData part;
    if (Exiv2::IptcParser::decode(part, record + header, size) != 0) continue;
    for (const Exiv2::Iptcdatum& datum : part) all.add(datum);
  }
  return all;
}

// From the input's own descriptor, as the pixels are: a file replaced meanwhile cannot lend its metadata.
void readInto(SourceMetadata& meta, const InputFile& input) {
  Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(descriptorIo(input));
  if (!image.get()) throw Exiv2::Error(Exiv2::kerFileContainsUnknownImageType, input.name);
  image->readMetadata();
  meta.exif = image->exifData();
  meta.iptc = image->iptcData();
  if (meta.iptc.empty() && image->mimeType() == "image/jpeg") meta.iptc = iptcOfEverySegment(input);
  image->writeXmpFromPacket(true);  // the file's own packet, not exiv2's re-encoding of what it understood
  meta.xmpPacket = image->xmpPacket();
  meta.comment = image->comment();
}

using Bytes = std::vector<Exiv2::byte>;

Bytes fileBytes(const std::string& path) {
  Exiv2::FileIo file(path);
  if (file.open() != 0) throw Exiv2::Error(Exiv2::kerDataSourceOpenFailed, path);
  const Exiv2::DataBuf whole = file.read(static_cast<long>(file.size()));
  file.close();
  return Bytes(whole.pData_, whole.pData_ + whole.size_);
}

// The file as an image held in memory that exiv2 owns (a MemIo made from a
// pointer would only borrow the bytes).
Exiv2::Image::AutoPtr openInMemory(const Bytes& bytes) {
  Exiv2::BasicIo::AutoPtr memory(new Exiv2::MemIo);
  const long size = static_cast<long>(bytes.size());
  if (memory->write(bytes.data(), size) != size) throw std::bad_alloc();
  return Exiv2::ImageFactory::open(memory);
}

Bytes contentOf(Exiv2::Image& image) {
  Exiv2::BasicIo& io = image.io();
  io.open();
  io.seek(0, Exiv2::BasicIo::beg);
  const Exiv2::DataBuf whole = io.read(static_cast<long>(io.size()));
  io.close();
  return Bytes(whole.pData_, whole.pData_ + whole.size_);
}

// One item into the file held in `bytes`: an item exiv2 cannot write is named
// and left out, and the bytes stay as they were.
template <typename SetItem>
void writeItem(Bytes& bytes, const char* item, SetItem set, std::vector<std::string>& notices) {
  try {
    Exiv2::Image::AutoPtr to = openInMemory(bytes);
    to->readMetadata();  // keeps what the pixel writer and the earlier items put there
    set(*to);
    to->writeMetadata();
    bytes = contentOf(*to);
  } catch (const std::exception& e) {
    notices.push_back(std::string("the ") + item + " is left out (" + e.what() + ")");
  }
}

// A fraction close enough for a chromaticity or a gamma (five decimals, as PNG stores them).
Exiv2::URational fraction(double value) {
  const double scaled = value * 100000 + 0.5;
  const double clamped = scaled < 0 ? 0 : scaled > 4e9 ? 4e9 : scaled;
  return Exiv2::URational(static_cast<std::uint32_t>(clamped), 100000);
}

// Adds the tag unless the input's own EXIF already says it.
void addRationals(Exiv2::ExifData& exif, const char* key, const double* values, int count) {
  const Exiv2::ExifKey exifKey(key);
  if (exif.findKey(exifKey) != exif.end()) return;
  Exiv2::URationalValue value;
  for (int i = 0; i < count; ++i) value.value_.push_back(fraction(values[i]));
  exif.add(exifKey, &value);
}

}  // namespace

void startMetadataSupport() {
  Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
  Exiv2::XmpParser::initialize();
}

void stopMetadataSupport() { Exiv2::XmpParser::terminate(); }

SourceMetadataPtr readSourceMetadata(const InputFile& input, std::string& problem) {
  SourceMetadataPtr meta(new SourceMetadata);
  try {
    readInto(*meta, input);
  } catch (const std::exception& e) {
    problem = e.what();
    return nullptr;
  }
  return meta;
}

SourceMetadataPtr readSourceMetadata(const std::string& path, std::string& problem) {
  InputFile input;
  return openInputFile(path, input, problem) ? readSourceMetadata(input, problem) : nullptr;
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
  if (colour.hasGamma && colour.gamma > 0) {
    const double exponent = 1 / colour.gamma;  // PNG stores the encoding gamma, EXIF the exponent
    addRationals(exif, "Exif.Photo.Gamma", &exponent, 1);
  }
  if (colour.hasChromaticities) {
    addRationals(exif, "Exif.Image.WhitePoint", colour.chromaticities, 2);
    addRationals(exif, "Exif.Image.PrimaryChromaticities", colour.chromaticities + 2, 6);
  }
  const Exiv2::ExifKey space("Exif.Photo.ColorSpace");
  if (colour.srgbIntent >= 0 && exif.findKey(space) == exif.end()) exif[space.key()] = std::uint16_t{1};  // sRGB
}

TiffMetadata tiffMetadataOf(const SourceMetadata* meta, std::vector<std::string>& notices) {
  TiffMetadata out;
  if (!meta) return out;
  for (const Exiv2::Exifdatum& datum : pictureExif(meta->exif)) {
    const std::string group = datum.groupName();
    if (group == "Image") out.imageTags.push_back(tiffTagOf(datum));
    if (group == "Photo") out.exifTags.push_back(tiffTagOf(datum));
    if (group == "GPSInfo") out.gpsTags.push_back(tiffTagOf(datum));
  }
  out.xmp.assign(meta->xmpPacket.begin(), meta->xmpPacket.end());
  if (!meta->iptc.empty()) {
    const Exiv2::DataBuf iptc = Exiv2::IptcParser::encode(meta->iptc);
    out.iptc.assign(iptc.pData_, iptc.pData_ + iptc.size_);
  }
  if (!meta->comment.empty()) notices.push_back("the comment is left out: TIFF has no place for it");
  return out;
}

bool writeMetadataInto(const SourceMetadata* meta, const std::string& target, std::vector<std::string>& notices,
                       std::string& error) {
  if (!meta) return true;
  const Exiv2::ExifData exif = pictureExif(meta->exif);
  if (exif.empty() && meta->iptc.empty() && meta->xmpPacket.empty() && meta->comment.empty()) return true;
  Bytes bytes;
  try {
    bytes = fileBytes(target);
  } catch (const std::exception& e) {
    notices.push_back(std::string("the metadata is left out (") + e.what() + ")");
    return true;
  }
  if (!exif.empty())
    writeItem(
        bytes, "EXIF", [&](Exiv2::Image& to) { to.setExifData(exif); }, notices);
  if (!meta->iptc.empty())
    writeItem(
        bytes, "IPTC", [&](Exiv2::Image& to) { to.setIptcData(meta->iptc); }, notices);
  if (!meta->xmpPacket.empty())
    writeItem(
        bytes, "XMP",
        [&](Exiv2::Image& to) {
          to.setXmpPacket(meta->xmpPacket);
          to.writeXmpFromPacket(true);
        },
        notices);
  if (!meta->comment.empty())
    writeItem(
        bytes, "comment", [&](Exiv2::Image& to) { to.setComment(meta->comment); }, notices);
  // Put back with every write checked: a disk that fills here fails the file, never keeps it truncated.
  return replaceFileContent(target, bytes.data(), bytes.size(), error);
}
