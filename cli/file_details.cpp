// The --verbose lines of one file (see file_details.h).
#include "cli/file_details.h"

#include <algorithm>
#include <cstdio>

namespace {

// Builds the two text lines for one finished file: its stage times, and what its output kept or
// lost. The kept list starts with what the written page's description shows, then adds the
// metadata items that no notice reports as left out. Nothing here reads the output back, so the
// lines are only as true as the description and notices passed in.
std::string joined(const std::vector<std::string>& items) {
  std::string list;
  for (const std::string& item : items) list += (list.empty() ? "" : ", ") + item;
  return list;
}

// What the pixel writers carry: the pages, alpha, profile, resolution and PNG's own chunks.
std::vector<std::string> pixelItems(const ImageFile& written, std::size_t pages, ImageKind kind) {
  std::vector<std::string> items;
  if (pages > 1) items.push_back(std::to_string(pages) + " pages");
  // Two channels are grey with alpha, four are colour with alpha.
  if ((written.channels == 2 || written.channels == 4) && kindHoldsAlpha(kind)) items.push_back("alpha");
  if (!written.iccProfile.empty()) items.push_back("ICC profile");
  if (written.dpiX > 0 && written.dpiY > 0) items.push_back("resolution");
  const PngColour& colour = written.pngColour;
  // An intent of 0 is a real value, so only a negative one counts as absent.
  if (colour.hasGamma || colour.hasChromaticities || colour.srgbIntent >= 0)
    items.push_back(kind == ImageKind::Png ? "gAMA/cHRM/sRGB" : "PNG colour chunks as EXIF");
  if (kind == ImageKind::Png && !colour.texts.empty()) items.push_back("PNG text");
  return items;
}

}  // namespace

std::string stagesLine(const StageTimes& times) {
  char line[160];
  // A line longer than the buffer is cut short, not overrun.
  std::snprintf(line, sizeof line,
                "decode %.3f s, copy %.3f s, filter %.3f s, layout %.3f s, encode %.3f s, metadata %.3f s",
                times.decode, times.copy, times.filter, times.layout, times.encode, times.metadata);
  return line;
}

std::string keptLine(const ImageFile& written, std::size_t pages, const SourceMetadata* metadata, ImageKind kind,
                     const std::vector<std::string>& notices) {
  std::vector<std::string> kept = pixelItems(written, pages, kind);
  for (const std::string& item : metadataItems(metadata, kind)) {
    // Matched by wording: "XMP" is dropped only if a notice contains "the XMP is left out", so
    // item names and notice texts must change together.
    const bool leftOut = std::any_of(notices.begin(), notices.end(), [&item](const std::string& notice) {
      return notice.find("the " + item + " is left out") != std::string::npos;
    });
    if (!leftOut) kept.push_back(item);
  }
  std::string line =
      kept.empty() ? "kept: no metadata (the input has none the output can hold)" : "kept: " + joined(kept);
  std::vector<std::string> dropped;
  if (hasExifThumbnail(metadata)) dropped.push_back("the EXIF thumbnail");
  if (!notices.empty()) dropped.push_back("what the notices above name");
  return dropped.empty() ? line : line + "; left out: " + joined(dropped);
}
