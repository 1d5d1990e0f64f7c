// Notices for what an output's kind cannot hold (see left_out_notices.h).
#include "imagefiles/metadata/left_out_notices.h"

// Builds the sentences about dropped PNG chunks and TIFF tags: colourNotices gathers what the
// image holds into at most one notice, none for a PNG output, while leftOutTags only joins names
// its caller collected.
std::vector<std::string> colourNotices(const ImageFile& image, ImageKind outputKind) {
  std::vector<std::string> notices;
  if (outputKind == ImageKind::Png) return notices;
  const PngColour& colour = image.pngColour;
  std::vector<std::string> items;
  if (!colour.texts.empty()) items.push_back("text (" + std::to_string(colour.texts.size()) + " chunks)");
  if (colour.hasBackground) items.push_back("background colour (bKGD)");
  if (colour.hasTime) items.push_back("time (tIME)");
  if (items.empty()) return notices;
  std::string list = "the PNG " + items.front();
  // The last item is joined with "and", earlier ones with commas: three give "text (2 chunks),
  // background colour (bKGD) and time (tIME)".
  for (std::size_t i = 1; i < items.size(); ++i) list += (i + 1 == items.size() ? " and " : ", ") + items[i];
  // Counts kinds of item, not chunks, so text alone takes "is" however many chunks it has.
  const bool one = items.size() == 1;
  notices.push_back(list + (one ? " is" : " are") + " left out: " + kindName(outputKind) + " has no place for " +
                    (one ? "it" : "them"));
  return notices;
}

// Expects at least one name, since an empty list still yields a sentence.
std::string leftOutTags(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
  return "the tags " + list + " are left out: the TIFF writer (libtiff) has no definition for them";
}
