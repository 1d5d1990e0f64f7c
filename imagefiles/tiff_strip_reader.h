// A page's strips decoded on helper threads and put into the pixels in order
// by the calling thread. Each helper decodes whole strips into a buffer of its
// own through `decode` (a libtiff handle of its own over the same input); the
// calling thread grows the pixels as the strips arrive, copies them in and
// reports progress, so memory still follows the data that really decodes.
// Helpers run at most a few strips ahead. Internal to imagefiles/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imagefiles/image_files.h"

// Decodes strip `strip` on helper `helper` into `into` (`bytes` bytes, the
// strip's rows exactly); false when the data is damaged or ends early. Each
// helper calls it only with its own index.
using DecodeStrip = bool (*)(void* context, int helper, std::uint32_t strip, std::uint8_t* into, std::size_t bytes);

struct StripPlan {
  std::uint32_t strips = 0;
  std::uint32_t rowsPerStrip = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;       // bytes of a row, as decoded and as held
  std::size_t needed = 0;       // the pixels' bytes in all
  std::uint64_t dataBytes = 0;  // what the file's strips hold, for the pixels' growth
};

// Done: every row is in `pixels`. Stopped: the progress said stop. NotDone: a
// strip could not be decoded or held (the caller reads the page itself, which
// says why).
enum class StripRead { Done, Stopped, NotDone };
StripRead readStripsOnThreads(const StripPlan& plan, int helpers, DecodeStrip decode, void* context,
                              const RowProgress& progress, std::vector<std::uint8_t>& pixels);
