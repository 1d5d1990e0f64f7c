// PNG colour chunks as a profile (see png_colour_profile.h).
#include "imagefiles/metadata/png_colour_profile.h"

#include "colour/device_colour.h"

void pngColourAsProfile(ImageFile& image) {
  const PngColour& colour = image.pngColour;
  // A gamma of zero or less counts as absent, so chromaticities alone can still give a profile.
  const bool gamma = colour.hasGamma && colour.gamma > 0;
  if (!image.iccProfile.empty() || colour.srgbIntent >= 0 || (!gamma && !colour.hasChromaticities)) return;
  // Zero and null mark the missing half; the last argument is true for one or two channels.
  image.iccProfile = profileOfPngColour(
      gamma ? colour.gamma : 0, colour.hasChromaticities ? colour.chromaticities : nullptr, image.channels <= 2);
}
