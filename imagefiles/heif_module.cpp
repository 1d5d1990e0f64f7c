// The HEIF module's loading (see heif_module.h).
#include "imagefiles/heif_module.h"

#include <cstring>

#include "imagefiles/codec_modules.h"

namespace {

// Tells HEIF files by their first 12 bytes and loads the library that reads and writes them. The
// sniff compares only the major brand at byte 8, so it works without the module.
bool isHeifBrand(const std::uint8_t* brand, bool& avif) {
  static const char* const kHevc[] = {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1"};
  avif = std::memcmp(brand, "avif", 4) == 0 || std::memcmp(brand, "avis", 4) == 0;
  if (avif) return true;
  for (const char* hevc : kHevc)
    if (std::memcmp(brand, hevc, 4) == 0) return true;
  return false;
}

}  // namespace

const HeifModule* heifModule(std::string& error) {
  // A failed load is remembered too: each later call returns null with the same words.
  static std::string why;  // once, whichever thread asks first
  static const auto* const module =
      static_cast<const HeifModule*>(loadCodecModule("libquenta-heif.so", "quentaHeifModule", "HEIC and AVIF", why));
  if (!module) error = why;
  return module;
}

bool sniffHeif(const std::uint8_t* head, std::size_t size, bool& avif) {
  return size >= 12 && std::memcmp(head + 4, "ftyp", 4) == 0 && isHeifBrand(head + 8, avif);
}
