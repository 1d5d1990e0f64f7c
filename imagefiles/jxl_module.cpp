// The JPEG XL module's loading (see jxl_module.h).
#include "imagefiles/jxl_module.h"

#include <cstring>

#include "imagefiles/codec_modules.h"

// Loads the JPEG XL codec module on first request and recognises the format by its first bytes.
// The function-local statics make one attempt serve the process, so a failure's reason is kept for
// later callers too.
const JxlModule* jxlModule(std::string& error) {
  static std::string why;  // once, whichever thread asks first
  static const auto* const module =
      static_cast<const JxlModule*>(loadCodecModule("libquenta-jxl.so", "quentaJxlModule", "JPEG XL files", why));
  if (!module) error = why;
  return module;
}

bool sniffJxl(const std::uint8_t* head, std::size_t size) {
  static const std::uint8_t kContainer[] = {0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  if (size >= 2 && head[0] == 0xFF && head[1] == 0x0A) return true;
  return size >= sizeof kContainer && std::memcmp(head, kContainer, sizeof kContainer) == 0;
}
