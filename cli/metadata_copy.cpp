// Metadata hand-over with exiv2 (see metadata_copy.h). exiv2 reports through
// exceptions; they end here and become a message.
#include "cli/metadata_copy.h"

#include <exiv2/exiv2.hpp>

namespace {

// Tags that describe how the source file stored its pixels, not the picture:
// copied into another file they would describe the wrong strips or format.
const char* const kStorageTags[] = {
    "Exif.Image.ImageWidth",      "Exif.Image.ImageLength",      "Exif.Image.BitsPerSample",
    "Exif.Image.Compression",     "Exif.Image.PhotometricInterpretation", "Exif.Image.StripOffsets",
    "Exif.Image.SamplesPerPixel", "Exif.Image.RowsPerStrip",     "Exif.Image.StripByteCounts",
    "Exif.Image.PlanarConfiguration", "Exif.Image.TileWidth",    "Exif.Image.TileLength",
    "Exif.Image.TileOffsets",     "Exif.Image.TileByteCounts",   "Exif.Image.ExtraSamples",
    "Exif.Image.SampleFormat",    "Exif.Image.Predictor",        "Exif.Image.InterColorProfile",
    "Exif.Image.NewSubfileType",  "Exif.Image.FillOrder",        "Exif.Image.ColorMap",
};

void dropStorageTags(Exiv2::ExifData& exif) {
  for (const char* key : kStorageTags) {
    auto found = exif.findKey(Exiv2::ExifKey(key));
    if (found != exif.end()) exif.erase(found);
  }
}

bool holdsAny(const Exiv2::Image& image) {
  return !image.exifData().empty() || !image.iptcData().empty() || !image.xmpData().empty() ||
         !image.comment().empty();
}

bool copy(const std::string& source, const std::string& target) {
  Exiv2::Image::AutoPtr from = Exiv2::ImageFactory::open(source);
  from->readMetadata();
  if (!holdsAny(*from)) return true;
  Exiv2::Image::AutoPtr to = Exiv2::ImageFactory::open(target);
  to->readMetadata();  // keeps what the writer put there (ICC profile, resolution)
  Exiv2::ExifData exif = from->exifData();
  dropStorageTags(exif);
  to->setExifData(exif);
  to->setIptcData(from->iptcData());
  to->setXmpData(from->xmpData());
  if (!from->comment().empty()) to->setComment(from->comment());
  to->writeMetadata();
  return true;
}

}  // namespace

void startMetadataSupport() {
  Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
  Exiv2::XmpParser::initialize();
}

void stopMetadataSupport() { Exiv2::XmpParser::terminate(); }

bool copyMetadata(const std::string& source, const std::string& target, std::string& error) {
  try {
    return copy(source, target);
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}
