// The ICC profile check (see image_files.h): libpng's, the strictest of the
// three libraries, run on a scratch write of no file, then the profile's
// behaviour on probe colours (colour/profile_behaviour.h). libpng reports by
// longjmp: no C++ object is alive across its calls. Any thread.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <png.h>

#include "colour/profile_behaviour.h"
#include "imagefiles/image_files.h"
#include "imagefiles/png_chunks.h"

namespace {

struct ProfileCheck {
  char message[200];
};

void noteMessage(png_structp png, png_const_charp message) {
  auto* check = static_cast<ProfileCheck*>(png_get_error_ptr(png));
  std::snprintf(check->message, sizeof check->message, "%s", profileReason(message));
}

void failCheck(png_structp png, png_const_charp message) {
  noteMessage(png, message);
  png_longjmp(png, 1);
}

bool accepted(const std::uint8_t* profile, png_uint_32 length, bool grey, ProfileCheck& check) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &check, failCheck, noteMessage);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    std::snprintf(check.message, sizeof check.message, "out of memory");
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_benign_errors(png, 1);  // a refused profile is a warning and no iCCP, as when a PNG is written
  png_set_IHDR(png, info, 1, 1, 8, grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_iCCP(png, info, "icc", PNG_COMPRESSION_TYPE_BASE, profile, length);
  const bool kept = png_get_valid(png, info, PNG_INFO_iCCP) != 0;
  png_destroy_write_struct(&png, &info);
  return kept;
}

}  // namespace

bool iccProfileSound(const std::vector<std::uint8_t>& profile, ProfileUse use, std::string& why) {
  ProfileCheck check{"damaged"};
  if (profile.size() > PNG_UINT_31_MAX) {
    why = "larger than any profile";
    return false;
  }
  // libpng checks the colour space against the pixels; for any pixels, a
  // profile of another space than grey is checked as an RGB one would be.
  const bool greySpace = profile.size() >= 20 && std::memcmp(&profile[16], "GRAY", 4) == 0;
  const bool grey = use == ProfileUse::AnyPixels ? greySpace : use == ProfileUse::GreyPixels;
  std::vector<std::uint8_t> copy;
  const std::vector<std::uint8_t>* checked = &profile;
  if (use == ProfileUse::AnyPixels && !greySpace && profile.size() >= 20) {
    copy = profile;
    std::memcpy(&copy[16], "RGB ", 4);
    checked = &copy;
  }
  if (!accepted(checked->data(), static_cast<png_uint_32>(checked->size()), grey, check)) {
    why = check.message;
    return false;
  }
  // Sound in its form, it must also behave: a viewer would show the picture through it.
  const std::string misbehaviour = profileBytesMisbehaviour(profile.data(), profile.size());
  if (misbehaviour.empty()) return true;
  why = "it " + misbehaviour;
  return false;
}
