// The HEIF module's one export (see heif_module.h): its table of functions.
#include "imagefiles/heif_file.h"
#include "imagefiles/heif_module.h"

extern "C" __attribute__((visibility("default"))) const HeifModule* quentaHeifModule() {
  static const HeifModule module{readHeifFile, writeHeifFile, readHeifMetadata, heifDeclaredPixels};
  return &module;
}
