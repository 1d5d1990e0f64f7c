// What a HEIF holds beside its primary image's pixels, through libheif: the
// file opened from memory, the colour (an ICC profile, or one made with
// Little CMS from the nclx primaries and transfer), the EXIF and XMP blocks,
// and the notices for the other images, depth maps, auxiliary images and
// thumbnails left out. Internal to imagefiles/. Any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <libheif/heif.h>

#include "imagefiles/image_files.h"

struct HeifContextDeleter {
  void operator()(heif_context* context) const { heif_context_free(context); }
};
using HeifContextPtr = std::unique_ptr<heif_context, HeifContextDeleter>;
struct HeifHandleDeleter {
  void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
using HeifHandlePtr = std::unique_ptr<heif_image_handle, HeifHandleDeleter>;

// The file in `data` (which must outlive them) and its primary image; false with `e` libheif's error.
bool openHeif(const std::vector<std::uint8_t>& data, HeifContextPtr& context, HeifHandlePtr& handle, heif_error& e);
// The primary image's ICC profile, or one for its nclx colour, into `image` (or a notice why not).
void takeHeifColour(const heif_image_handle* handle, std::size_t cap, ImageFile& image);
void nameHeifPartsLeftOut(heif_context* context, const heif_image_handle* handle, std::vector<std::string>& leftOut);
