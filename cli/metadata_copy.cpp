// Metadata hand-over with exiv2 (see metadata_copy.h). exiv2 reports through
// exceptions; they end here and become a message.
#include "cli/metadata_copy.h"

#include <new>
#include <stdexcept>

#include <exiv2/exiv2.hpp>

#include "cli/atomic_write.h"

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

// A failure to put the finished file back: the output is damaged, not merely
// without its metadata.
struct WriteBackFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// exiv2 edits the written file in memory; we put it back with checked writes,
// so a disk that fills on the way is seen, never a truncated file kept.
void writeBack(Exiv2::Image& image, const std::string& target) {
  Exiv2::BasicIo& io = image.io();
  io.open();
  io.seek(0, Exiv2::BasicIo::beg);
  const Exiv2::DataBuf whole = io.read(static_cast<long>(io.size()));
  io.close();
  std::string error;
  if (!replaceFileContent(target, whole.pData_, static_cast<std::size_t>(whole.size_), error))
    throw WriteBackFailure(error);
}

// The written file as an image held in memory that exiv2 owns (a MemIo made
// from a pointer would only borrow the bytes).
Exiv2::Image::AutoPtr openInMemory(const std::string& target) {
  Exiv2::FileIo file(target);
  if (file.open() != 0) throw Exiv2::Error(Exiv2::kerDataSourceOpenFailed, target);
  const Exiv2::DataBuf whole = file.read(static_cast<long>(file.size()));
  file.close();
  Exiv2::BasicIo::AutoPtr memory(new Exiv2::MemIo);
  if (memory->write(whole.pData_, whole.size_) != whole.size_) throw std::bad_alloc();
  return Exiv2::ImageFactory::open(memory);
}

bool copy(const std::string& source, const std::string& target) {
  Exiv2::Image::AutoPtr from = Exiv2::ImageFactory::open(source);
  from->readMetadata();
  if (!holdsAny(*from)) return true;
  Exiv2::Image::AutoPtr to = openInMemory(target);
  to->readMetadata();  // keeps what the writer put there (ICC profile, resolution)
  Exiv2::ExifData exif = from->exifData();
  dropStorageTags(exif);
  to->setExifData(exif);
  to->setIptcData(from->iptcData());
  to->setXmpData(from->xmpData());
  if (!from->comment().empty()) to->setComment(from->comment());
  to->writeMetadata();
  writeBack(*to, target);
  return true;
}

}  // namespace

void startMetadataSupport() {
  Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
  Exiv2::XmpParser::initialize();
}

void stopMetadataSupport() { Exiv2::XmpParser::terminate(); }

MetadataOutcome copyMetadata(const std::string& source, const std::string& target, std::string& error) {
  try {
    return copy(source, target) ? MetadataOutcome::Copied : MetadataOutcome::NotCopied;
  } catch (const WriteBackFailure& e) {
    error = e.what();
    return MetadataOutcome::WriteFailed;
  } catch (const std::exception& e) {
    error = e.what();
    return MetadataOutcome::NotCopied;
  }
}
