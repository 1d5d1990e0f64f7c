// Little CMS transforms for a picture (see colour_space.h).
//
// Relative colorimetric is the intent both ways: a colour inside the gamut
// comes back as it was (what is kept stays kept), and one that the new
// lightness pushes outside is clipped to the nearest the pixels can hold.
// Perceptual would compress every colour of a table-based profile towards the
// gray axis, so even an unchanged lightness would change the picture; matrix
// profiles (sRGB, most cameras') have no perceptual tables at all.
//
// To L*a*b*, the library's precalculated table (at its higher resolution) is
// exact to 16 bits for all but a few dozen of the 16.7 million 8-bit colours.
// Back, its table over L*a*b* misses by up to 40 levels near the gamut's edge,
// so that direction is evaluated in full (cmsFLAGS_NOOPTIMIZE): exact, and
// about seven times slower; for 8-bit matrix-shaper profiles (sRGB, most
// cameras') it is computed directly instead, with the same bytes
// (direct_way_back.h).
#include "colour/colour_space.h"
#include "colour/profile_behaviour.h"

#include <lcms2.h>

#include <algorithm>
#include <cstring>
#include <utility>

void colour_detail::ContextDeleter::operator()(_cmsContext_struct* context) const { cmsDeleteContext(context); }
void colour_detail::TransformDeleter::operator()(void* transform) const { cmsDeleteTransform(transform); }

namespace {

void keepError(cmsContext context, cmsUInt32Number, const char* text) {
  auto* error = static_cast<ColourErrorText*>(cmsGetContextUserData(context));
  if (!error) return;
  std::strncpy(error->text, text, sizeof error->text - 1);
  error->text[sizeof error->text - 1] = '\0';
}

struct ProfileCloser {
  void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

// Both transforms for `rgb`, or false (the error text says why).
bool makeTransforms(cmsContext context, cmsHPROFILE rgb, ColourSpace& space) {
  const Profile lab(cmsCreateLab4ProfileTHR(context, nullptr));
  if (!lab) return false;
  const bool sixteen = space.bitDepth == 16;
  const cmsUInt32Number pixelType =
      space.channels == 4 ? (sixteen ? TYPE_RGBA_16 : TYPE_RGBA_8) : (sixteen ? TYPE_RGB_16 : TYPE_RGB_8);
  space.toLab.reset(cmsCreateTransformTHR(context, rgb, pixelType, lab.get(), TYPE_Lab_16, INTENT_RELATIVE_COLORIMETRIC,
                                          cmsFLAGS_HIGHRESPRECALC));
  space.fromLab.reset(cmsCreateTransformTHR(context, lab.get(), TYPE_Lab_16, rgb, sixteen ? TYPE_RGB_16 : TYPE_RGB_8,
                                            INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE));
  if (!space.toLab || !space.fromLab) return false;
  space.direct.reset();
  if (!sixteen) space.direct = makeDirectWayBack(rgb, space.fromLab.get());
  return true;
}

// Why the picture's own profile is not used, or empty when it is (the transforms are then made).
std::string tryOwnProfile(cmsContext context, const std::uint8_t* profile, std::size_t size, ColourSpace& space,
                          const ColourErrorText& error) {
  const Profile own(cmsOpenProfileFromMemTHR(context, profile, static_cast<cmsUInt32Number>(size)));
  if (!own) return std::string("its ICC profile cannot be read (") + error.text + ")";
  if (cmsGetColorSpace(own.get()) != cmsSigRgbData) return "its ICC profile does not describe RGB pixels";
  const std::string misbehaviour = profileMisbehaviour(context, own.get());
  if (!misbehaviour.empty()) return "its ICC profile " + misbehaviour;
  if (makeTransforms(context, own.get(), space)) return "";
  return std::string("its ICC profile cannot convert to and from L*a*b* (") + error.text + ")";
}

}  // namespace

_cmsContext_struct* openColourContext(ColourErrorText* error) {
  cmsContext context = cmsCreateContext(nullptr, error);
  if (context) cmsSetLogErrorHandlerTHR(context, keepError);
  return context;
}

bool openColourSpace(const std::uint8_t* profile, std::size_t size, int channels, ColourSpace& space,
                     std::string& notice, int bitDepth) {
  // Emptied transforms first and the error text last, as the destructor would.
  space.direct.reset();
  space.toLab.reset();
  space.fromLab.reset();
  space.context.reset();
  space.channels = channels == 4 ? 4 : 3;
  space.bitDepth = bitDepth == 16 ? 16 : 8;
  space.error = std::make_unique<ColourErrorText>();
  space.context.reset(openColourContext(space.error.get()));
  if (!space.context) {
    notice = "no memory for the colour conversion";
    return false;
  }
  notice.clear();
  if (size > 0 && size <= 0xFFFFFFFFu) {
    notice = tryOwnProfile(space.context.get(), profile, size, space, *space.error);
    if (notice.empty()) return true;
    notice += ": the colours are taken as sRGB";
  }
  const Profile srgb(cmsCreate_sRGBProfileTHR(space.context.get()));
  if (srgb && makeTransforms(space.context.get(), srgb.get(), space)) return true;
  notice = "no memory for the colour conversion";
  return false;
}

namespace {

bool sameKey(const ColourSpaceCache& cache, const std::uint8_t* profile, std::size_t size, int channels, int bitDepth) {
  return cache.channels == channels && cache.bitDepth == bitDepth && cache.profile.size() == size &&
         (size == 0 || std::memcmp(cache.profile.data(), profile, size) == 0);
}

}  // namespace

bool takeColourSpace(ColourSpaceCache* cache, const std::uint8_t* profile, std::size_t size, int channels,
                     ColourSpace& space, std::string& notice, int bitDepth) {
  channels = channels == 4 ? 4 : 3;
  bitDepth = bitDepth == 16 ? 16 : 8;
  if (cache && cache->space.toLab && sameKey(*cache, profile, size, channels, bitDepth)) {
    space = std::move(cache->space);
    cache->space = ColourSpace{};
    notice = cache->notice;
    return true;
  }
  if (!openColourSpace(profile, size, channels, space, notice, bitDepth)) return false;
  if (cache) {
    cache->space = ColourSpace{};
    cache->profile.assign(profile, profile + size);
    cache->channels = channels;
    cache->bitDepth = bitDepth;
    cache->notice = notice;
  }
  return true;
}

void keepColourSpace(ColourSpaceCache* cache, ColourSpace& space) {
  if (!cache || !space.toLab || space.channels != cache->channels || space.bitDepth != cache->bitDepth) return;
  cache->space = std::move(space);
  space = ColourSpace{};
}

// The library counts pixels in 32 bits: a longer run goes in parts.
constexpr std::size_t kMostPerCall = std::size_t{1} << 24;

void pixelsToLab(const ColourSpace& space, const std::uint8_t* pixels, std::uint16_t* lab, std::size_t count) {
  for (std::size_t done = 0; done < count; done += kMostPerCall) {
    const std::size_t part = std::min(count - done, kMostPerCall);
    cmsDoTransform(space.toLab.get(), pixels + done * pixelBytesOf(space), lab + done * 3,
                   static_cast<cmsUInt32Number>(part));
  }
}

void labToPixels(const ColourSpace& space, const std::uint16_t* lab, std::uint8_t* rgb, std::size_t count) {
  for (std::size_t done = 0; done < count; done += kMostPerCall) {
    const std::size_t part = std::min(count - done, kMostPerCall);
    if (space.direct) {
      labToBytes(*space.direct, space.fromLab.get(), lab + done * 3, rgb + done * 3, part);
      continue;
    }
    cmsDoTransform(space.fromLab.get(), lab + done * 3, rgb + done * 3 * (space.bitDepth / 8),
                   static_cast<cmsUInt32Number>(part));
  }
}
