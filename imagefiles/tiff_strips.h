// A page's strips or tiles compressed on several threads and written in order
// by the calling thread. Each helper thread has a libtiff handle of its own
// over memory, laid out as the file's page is, and compresses whole strips or
// tiles with it; the calling thread puts their bytes into the file with
// TIFFWriteRawStrip or TIFFWriteRawTile, so the file is the same bytes as one
// written strip by strip on one thread. Helpers run at most a few strips
// ahead of the writing, so memory stays at a few strips a thread. Internal to
// imagefiles/.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <tiffio.h>

#include "imagefiles/image_files.h"

// Sets a handle's fields as the file's page has them.
using TiffLayout = void (*)(TIFF* tiff, const ImageFile& page);
// Called on the calling thread after each strip or row of tiles is in the
// file, with the page's rows done; false stops the writing.
using RowsWritten = std::function<bool(std::uint32_t rows)>;

// Whether the page is worth the helpers: more than one strip or tile and more than one thread.
bool worthThreads(TIFF* tiff, bool tiled, int threads);
// Writes every strip (or tile) of `page` into `tiff`, whose fields `layout`
// has set; false when libtiff or memory fails, or `rowsWritten` said stop.
// `noThreads` says no helper could be started: nothing was written, and the
// caller writes the page itself.
bool writeOnThreads(TIFF* tiff, const ImageFile& page, bool tiled, TiffLayout layout, int threads,
                    const RowsWritten& rowsWritten, bool& noThreads);
// A tile of the page at (x0, y0), its rows through `line` (a row's bytes)
// where they come from a row source; edge tiles are padded with the last
// column and row, which compress best.
void fillTile(const ImageFile& page, std::uint32_t x0, std::uint32_t y0, std::vector<std::uint8_t>& tile,
              std::vector<std::uint8_t>& line);
