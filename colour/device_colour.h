// Pictures stored as inks (CMYK) or as CIE L*a*b* taken into sRGB through
// Little CMS, row by row as a reader decodes them; and the ICC profiles that
// then describe the pixels: sRGB's, or one built from a PNG's gamma and
// chromaticities. Made on the reader's thread; a conversion is used on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "colour/colour_space.h"

enum class DeviceSpace { Cmyk, Lab };

// How a row's samples are stored. Lab rows are handed over as doubles (L 0..100,
// a and b as they are), whatever their encoding in the file.
struct DeviceLayout {
  DeviceSpace space = DeviceSpace::Cmyk;
  int bytesPerSample = 1;              // CMYK: 1 or 2, in native order
  int extraSamples = 0;                // after the colour samples, passed over
  bool alphaSlot = false;              // the output has a 4th byte a pixel, left for the caller's alpha
  bool inverted = false;               // CMYK with 0 for full ink, as Adobe writes it in JPEG
  double white[2] = {0.3457, 0.3585};  // L*a*b*: the white it is relative to, as x, y (D50 unless the file says)
  std::uint64_t pixels = 0;            // how many will be converted (0: many), for the cheaper way for them
};

struct DeviceConversion {
  // As in ColourSpace: the error text outlives the context, which outlives the transform.
  std::unique_ptr<ColourErrorText> error;
  std::unique_ptr<_cmsContext_struct, colour_detail::ContextDeleter> context;
  std::unique_ptr<void, colour_detail::TransformDeleter> transform;  // stored row (XYZ for L*a*b*) -> RGB bytes
  double white[3] = {};                                              // L*a*b*: its white as XYZ
  double toD50[3][3] = {};  // L*a*b*: Bradford's adaptation from that white to D50's
};

// The conversion of `layout`'s rows to sRGB through `profile` (`size` bytes,
// none when 0); CMYK without a usable profile of its own is taken through the
// system's standard CMYK profile. False when no conversion can be made (no
// standard profile installed, or no memory); `notice` then says why, and it
// also says what was used instead of a profile that could not be.
bool openDeviceConversion(const DeviceLayout& layout, const std::uint8_t* profile, std::size_t size,
                          DeviceConversion& conversion, std::string& notice);
// `count` pixels of a stored row into 3 bytes a pixel (4 with the alpha slot, which it leaves as it was).
void convertDeviceRow(const DeviceConversion& conversion, const void* row, std::uint8_t* out, std::size_t count);
// The same for L*a*b* rows (3 doubles a pixel), which it overwrites on the way.
void convertLabRow(const DeviceConversion& conversion, double* lab, std::uint8_t* out, std::size_t count);

// The standard CMYK profile's path where it is installed, or empty.
std::string standardCmykProfile();
// sRGB's own profile, as Little CMS makes it: what converted pixels are in.
std::vector<std::uint8_t> srgbProfile();
// A profile of a PNG's colour chunks: its white point and primaries (sRGB's
// when `chromaticities` is null; a grey profile has only the white) and a pure
// power curve of 1 / `gamma` (PNG's encoding gamma; sRGB's own curve when it
// is 0). Empty on failure.
std::vector<std::uint8_t> profileOfPngColour(double gamma, const double* chromaticities, bool grey);
