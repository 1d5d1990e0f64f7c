// Maker notes and where their offsets count from (see maker_notes.h).
#include "imagefiles/metadata/maker_notes.h"

namespace {

// exiv2's groups of the notes whose offsets are relative to the note (its
// headers' base offset is the note's own).
const char* const kSelfContained[] = {"Nikon3", "Olympus2", "Fujifilm", "PentaxDng", "Samsung2"};

bool selfContained(const std::string& group) {
  for (const char* name : kSelfContained)
    if (group == name) return true;
  return false;
}

}  // namespace

bool makerNoteMovesWhole(const Exiv2::ExifData& exif, std::string& maker) {
  std::string group;
  for (const Exiv2::Exifdatum& datum : exif) {
    const std::string name = datum.groupName();
    if (selfContained(name)) return true;
    if (group.empty() && Exiv2::ExifTags::isMakerGroup(name)) group = name;
  }
  const auto make = exif.findKey(Exiv2::ExifKey("Exif.Image.Make"));
  maker = make != exif.end() ? make->toString() : group;
  const std::size_t end = maker.find_last_not_of(std::string(" \0", 2));
  maker.erase(end == std::string::npos ? 0 : end + 1);
  if (maker.empty()) maker = "of an unknown camera";
  return false;
}
