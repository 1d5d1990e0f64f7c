// The blend of --strength (see strength.h).
#include "cli/strength.h"

#include <cstdint>

void applyStrength(const ImageFile& source, ImageFile& enhanced, int percent) {
  // At 100 or more the enhanced bytes already are the result; differing sizes would index past the
  // shorter buffer, so enhanced then stays untouched.
  if (percent >= 100 || source.pixels.size() != enhanced.pixels.size()) return;
  const std::uint32_t keep = static_cast<std::uint32_t>(percent < 0 ? 0 : percent);
  const std::uint32_t back = 100 - keep;
  std::uint8_t* out = enhanced.pixels.data();
  const std::uint8_t* in = source.pixels.data();
  // Blends in place, rounding halves up: 10 and 21 at 50 percent give (500 + 1050 + 50) / 100 =
  // 16.
  for (std::size_t i = 0; i < enhanced.pixels.size(); ++i)
    out[i] = static_cast<std::uint8_t>((in[i] * back + out[i] * keep + 50) / 100);
}
