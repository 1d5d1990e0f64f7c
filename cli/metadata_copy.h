// Carries EXIF, IPTC, XMP and the comment of an input file over to its
// enhanced output, through exiv2. The pixel writers already carry the ICC
// profile and the resolution. Main thread (exiv2's XMP parser is set up once).
#pragma once

#include <string>

void startMetadataSupport();
void stopMetadataSupport();
enum class MetadataOutcome {
  Copied,       // or there was nothing to copy
  NotCopied,    // exiv2 could not: `target` is as the pixel writer left it
  WriteFailed,  // putting `target` back failed (a full disk, say): it is damaged
};

// Copies what `source` holds into the written file `target`, edited in memory
// and written back with every write checked; `error` says why when not Copied.
MetadataOutcome copyMetadata(const std::string& source, const std::string& target, std::string& error);
