// The JPEG XL module's one export (see jxl_module.h): its table of functions.
#include "imagefiles/jxl_file.h"
#include "imagefiles/jxl_module.h"

extern "C" __attribute__((visibility("default"))) const JxlModule* quentaJxlModule() {
  static const JxlModule module{readJxlFile, writeJxlFile, readJxlMetadata};
  return &module;
}
