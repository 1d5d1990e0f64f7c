// The plug-in library's one export, called by the host on its own thread.
#include "plugin/filter_entry.h"

#if defined(_WIN32)
#  define QUENTA_EXPORT __declspec(dllexport)
#  define QUENTA_CDECL __cdecl
#else
#  define QUENTA_EXPORT __attribute__((visibility("default")))
#  define QUENTA_CDECL
#endif

extern "C" QUENTA_EXPORT int QUENTA_CDECL register_in_engine(lua_State* L) { return registerFilter(L); }
