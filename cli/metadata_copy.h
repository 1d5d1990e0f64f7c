// Carries EXIF, IPTC, XMP and the comment of an input file over to its
// enhanced output, through exiv2. The pixel writers already carry the ICC
// profile and the resolution. Main thread (exiv2's XMP parser is set up once).
#pragma once

#include <string>

void startMetadataSupport();
void stopMetadataSupport();
// Copies what `source` holds into the written file `target`. True when there
// was nothing to copy or it was copied; false with `error` filled otherwise.
bool copyMetadata(const std::string& source, const std::string& target, std::string& error);
