// What a HEIF holds beside its pixels (see heif_parts.h).
#include "imagefiles/heif_parts.h"

#include <cstring>

#include <lcms2.h>

#include "imagefiles/heif_file.h"
#include "imagefiles/input_bytes.h"

namespace {

// Opens a HEIF from memory and takes what goes with its primary image: colour, EXIF, XMP and
// notices for the parts not read. openHeif comes first, since the other steps work on the handle
// it fills, and the file's bytes must stay in place while that handle is used. Metadata and colour
// sizes are asked of libheif and held to the caller's cap before memory is set aside. A part that
// is too large becomes a notice, not a failure of the read.
constexpr heif_error kNoError{heif_error_Ok, heif_suberror_Unspecified, ""};

struct NclxDeleter {
  void operator()(heif_color_profile_nclx* nclx) const { heif_nclx_color_profile_free(nclx); }
};

// The tone curve of an nclx transfer that an ICC profile can state; false for the others (PQ, HLG...).
bool transferCurve(heif_transfer_characteristics transfer, cmsToneCurve*& curve) {
  switch (transfer) {
    case heif_transfer_characteristic_IEC_61966_2_1: {  // sRGB
      // In Little CMS's order g, a, b, c, d: (aX + b)^g from d upwards, cX below it. At X =
      // 0.04045 the straight part gives 0.04045 / 12.92, about 0.00313, where the power part takes
      // over.
      const double sRgb[] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
      curve = cmsBuildParametricToneCurve(nullptr, 4, sRgb);
      return curve != nullptr;
    }
    case heif_transfer_characteristic_ITU_R_BT_709_5:
    case heif_transfer_characteristic_ITU_R_BT_601_6:
    case heif_transfer_characteristic_ITU_R_BT_2020_2_10bit:
    case heif_transfer_characteristic_ITU_R_BT_2020_2_12bit: {
      // The inverse of the BT.709 camera curve, in the same parameter order: the straight part
      // ends at 0.081 / 4.5 = 0.018.
      const double bt709[] = {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081};
      curve = cmsBuildParametricToneCurve(nullptr, 4, bt709);
      return curve != nullptr;
    }
    case heif_transfer_characteristic_ITU_R_BT_470_6_System_M: curve = cmsBuildGamma(nullptr, 2.2); return curve;
    case heif_transfer_characteristic_ITU_R_BT_470_6_System_B_G: curve = cmsBuildGamma(nullptr, 2.8); return curve;
    case heif_transfer_characteristic_linear: curve = cmsBuildGamma(nullptr, 1.0); return curve;
    // The curve stays null here, so the caller has nothing to free.
    default: return false;
  }
}

// An ICC profile of the nclx primaries and transfer, saved into `profile`.
bool profileOfNclx(const heif_color_profile_nclx& nclx, std::vector<std::uint8_t>& profile) {
  cmsToneCurve* curve = nullptr;
  if (!transferCurve(nclx.transfer_characteristics, curve)) return false;
  const cmsCIExyY white{nclx.color_primary_white_x, nclx.color_primary_white_y, 1.0};
  const cmsCIExyYTRIPLE primaries{{nclx.color_primary_red_x, nclx.color_primary_red_y, 1.0},
                                  {nclx.color_primary_green_x, nclx.color_primary_green_y, 1.0},
                                  {nclx.color_primary_blue_x, nclx.color_primary_blue_y, 1.0}};
  // One curve serves red, green and blue alike. The profile keeps its own copy, so the curve is
  // freed once, right after the profile is made and even if making it failed.
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE made = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(curve);
  cmsUInt32Number bytes = 0;
  // Saved in two passes: with no buffer Little CMS only reports the size, then the second call
  // fills a buffer of that size.
  bool saved = made && cmsSaveProfileToMem(made, nullptr, &bytes) && bytes > 0;
  if (saved) {
    profile.resize(bytes);
    saved = cmsSaveProfileToMem(made, profile.data(), &bytes) != 0;
  }
  if (made) cmsCloseProfile(made);
  // An empty vector means no profile, so a half-written one must not stay behind.
  if (!saved) profile.clear();
  return saved;
}

// nclx of sRGB's primaries (BT.709) needs no profile: the picture is sRGB as the outputs assume.
void takeNclx(const heif_image_handle* handle, ImageFile& image) {
  heif_color_profile_nclx* read = nullptr;
  const heif_error e = heif_image_handle_get_nclx_color_profile(handle, &read);
  const std::unique_ptr<heif_color_profile_nclx, NclxDeleter> nclx(read);  // libheif may give one with an error too
  if (e.code != heif_error_Ok || !nclx) return;
  const bool plain = nclx->color_primaries == heif_color_primaries_ITU_R_BT_709_5 ||
                     nclx->color_primaries == heif_color_primaries_unspecified;
  // The order matters: a plain colour returns before any profile is built, and otherwise the
  // profile goes straight into the image. The notice below is reached only when neither applies.
  if (plain || profileOfNclx(*nclx, image.iccProfile)) return;
  image.leftOut.push_back("the colour (nclx primaries " + std::to_string(nclx->color_primaries) + ", transfer " +
                          std::to_string(nclx->transfer_characteristics) +
                          ") is left out: no ICC profile states that transfer; the pixels are kept as decoded");
}

// The ids of the handle's metadata items of one type. The vector is sized by the reported count,
// then cut to the number of ids libheif really wrote, so no unfilled id is left at its end.
std::vector<heif_item_id> metadataIds(const heif_image_handle* handle, const char* type) {
  std::vector<heif_item_id> ids(
      static_cast<std::size_t>(std::max(0, heif_image_handle_get_number_of_metadata_blocks(handle, type))));
  if (!ids.empty())
    ids.resize(static_cast<std::size_t>(
        heif_image_handle_get_list_of_metadata_block_IDs(handle, type, ids.data(), static_cast<int>(ids.size()))));
  return ids;
}

// Reads one item into `into`. On false a notice naming `item` has been added and `into` holds no
// bytes of it. A size equal to the cap is still accepted, while an empty item counts as
// unreadable.
bool metadataBlock(const heif_image_handle* handle, heif_item_id id, std::size_t cap, const char* item,
                   std::vector<std::uint8_t>& into, std::vector<std::string>& notices) {
  const std::size_t size = heif_image_handle_get_metadata_size(handle, id);
  if (size > cap) {
    notices.push_back(std::string("the ") + item + " is left out (its HEIF item exceeds the ancillary data cap)");
    return false;
  }
  into.resize(size);
  if (size > 0 && heif_image_handle_get_metadata(handle, id, into.data()).code == heif_error_Ok) return true;
  notices.push_back(std::string("the ") + item + " is left out (libheif cannot read its item)");
  into.clear();
  return false;
}

// A HEIF's EXIF item starts with the offset of the TIFF header after it (often past "Exif\0\0").
void takeExif(const heif_image_handle* handle, std::size_t cap, MetadataBlocks& blocks,
              std::vector<std::string>& notices) {
  const std::vector<heif_item_id> ids = metadataIds(handle, "Exif");
  std::vector<std::uint8_t> item;
  // Only the first Exif item is used; metadataBlock has already added the notice if it cannot be
  // had.
  if (ids.empty() || !metadataBlock(handle, ids.front(), cap, "EXIF", item, notices)) return;
  // The field is big-endian and counts from the byte after itself. Bytes 00 00 00 06 followed by
  // "Exif\0\0" give 6, so the TIFF header is at 4 + 6 = byte 10 of the item, and the copy below
  // starts there.
  const std::uint64_t offset =
      item.size() >= 4
          ? (std::uint64_t{item[0]} << 24 | std::uint64_t{item[1]} << 16 | std::uint64_t{item[2]} << 8 | item[3])
          : UINT64_MAX;
  if (offset > item.size() - 4) {
    notices.push_back("the EXIF is left out (its HEIF item's header offset lies past its end)");
    return;
  }
  blocks.exif.assign(item.begin() + 4 + static_cast<std::ptrdiff_t>(offset), item.end());
}

// XMP shares the "mime" item type with other content, so the content type picks it out. The first
// RDF item decides: the search ends there even if it is too large or unreadable, which gives at
// most one notice.
void takeXmp(const heif_image_handle* handle, std::size_t cap, MetadataBlocks& blocks,
             std::vector<std::string>& notices) {
  for (const heif_item_id id : metadataIds(handle, "mime")) {
    const char* type = heif_image_handle_get_metadata_content_type(handle, id);
    std::vector<std::uint8_t> item;
    if (!type || std::strcmp(type, "application/rdf+xml") != 0) continue;
    if (metadataBlock(handle, id, cap, "XMP", item, notices)) blocks.xmp.assign(item.begin(), item.end());
    return;
  }
}

std::string counted(int count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

bool openHeif(const std::vector<std::uint8_t>& data, HeifContextPtr& context, HeifHandlePtr& handle, heif_error& e) {
  context.reset(heif_context_alloc());
  if (!context) {
    e = heif_error{heif_error_Memory_allocation_error, heif_suberror_Unspecified, "no memory for a context"};
    return false;
  }
  // libheif keeps pointing into `data` instead of copying it, so the vector must not be resized or
  // freed while the context lives.
  e = heif_context_read_from_memory_without_copy(context.get(), data.data(), data.size(), nullptr);
  heif_image_handle* primary = nullptr;
  if (e.code == heif_error_Ok) e = heif_context_get_primary_image_handle(context.get(), &primary);
  // Still null when either call failed, so a handle from an earlier use is not left in place.
  handle.reset(primary);
  return e.code == heif_error_Ok;
}

void takeHeifColour(const heif_image_handle* handle, std::size_t cap, ImageFile& image) {
  const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
  // Both types carry raw ICC bytes. Anything else, including no profile at all, is tried as nclx.
  if (type != heif_color_profile_type_prof && type != heif_color_profile_type_rICC) return takeNclx(handle, image);
  const std::size_t size = heif_image_handle_get_raw_color_profile_size(handle);
  if (size > cap) {
    image.leftOut.push_back("the ICC profile is left out: it exceeds the ancillary data cap");
    return;
  }
  image.iccProfile.resize(size);
  if (size == 0 || heif_image_handle_get_raw_color_profile(handle, image.iccProfile.data()).code != heif_error_Ok)
    image.iccProfile.clear();
}

void nameHeifPartsLeftOut(heif_context* context, const heif_image_handle* handle, std::vector<std::string>& leftOut) {
  // The primary image is itself one of the top-level images, hence the 1 taken off.
  const int others = heif_context_get_number_of_top_level_images(context) - 1;
  if (others > 0)
    leftOut.push_back(counted(others, "other image", "other images") +
                      " left out: only the primary image of a HEIF file is read");
  const int depth = heif_image_handle_get_number_of_depth_images(handle);
  if (depth > 0)
    leftOut.push_back(counted(depth, "depth map", "depth maps") +
                      " left out: it describes the picture before enhancement");
  // Alpha is filtered out because it is read with the pixels, and depth because it was counted
  // just above and would be named twice.
  const int auxiliary = heif_image_handle_get_number_of_auxiliary_images(
      handle, LIBHEIF_AUX_IMAGE_FILTER_OMIT_ALPHA | LIBHEIF_AUX_IMAGE_FILTER_OMIT_DEPTH);
  if (auxiliary > 0)
    leftOut.push_back(counted(auxiliary, "auxiliary image", "auxiliary images") +
                      " (gain maps, mattes) left out: they describe the picture before enhancement");
  const int thumbnails = heif_image_handle_get_number_of_thumbnails(handle);
  if (thumbnails > 0)
    leftOut.push_back(counted(thumbnails, "thumbnail", "thumbnails") +
                      " left out: it shows the picture before enhancement");
}

void readHeifMetadata(const InputFile& input, std::size_t cap, MetadataBlocks& blocks,
                      std::vector<std::string>& notices) {
  std::vector<std::uint8_t> data;
  std::string error;
  // Declared after `data` on purpose: locals are destroyed in reverse, so the handle goes first,
  // then the context, then the bytes they point into.
  HeifContextPtr context;
  HeifHandlePtr handle;
  heif_error e = kNoError;
  if (!readInputBytes(input, data, error) || !openHeif(data, context, handle, e)) return;  // the pixels say why
  takeExif(handle.get(), cap, blocks, notices);
  takeXmp(handle.get(), cap, blocks, notices);
  // libheif turns and crops the pixels as the file says: EXIF's orientation no longer applies to them.
  blocks.pixelsUpright = true;
}

std::uint64_t heifDeclaredPixels(const InputFile& input) {
  std::vector<std::uint8_t> data;
  std::string error;
  HeifContextPtr context;
  HeifHandlePtr handle;
  heif_error e = kNoError;
  if (!readInputBytes(input, data, error) || !openHeif(data, context, handle, e)) return 0;
  // Widened to 64 bits before multiplying: 65536 x 65536 is 4294967296, which 32 bits would wrap
  // to 0, the value that means unknown.
  return std::uint64_t{static_cast<std::uint32_t>(heif_image_handle_get_width(handle.get()))} *
         static_cast<std::uint32_t>(heif_image_handle_get_height(handle.get()));
}
