// The image files the quenta command reads and writes: PNG and JPEG through
// host/image_io, TIFF through tiff_file. The kind is told by content on input
// and by extension on output. Any thread.
#pragma once

#include <string>

#include "host/image_io.h"

// Reads any supported file; `error` names the file and says why it cannot be had.
bool readAnyImage(const std::string& path, ImageFile& image, ImageKind& kind, std::string& error);
// Writes `image` as `kind` to `path` (any name: temporaries have none that fits).
bool writeImageOfKind(const std::string& path, ImageKind kind, const ImageFile& image, int quality,
                      std::string& error);
// Whether the kind holds an alpha channel.
bool kindHoldsAlpha(ImageKind kind);
// The usual extension of a kind, without the dot.
const char* extensionOf(ImageKind kind);
