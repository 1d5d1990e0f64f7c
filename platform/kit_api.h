// Marks what the host kit (our stand-in for the host's own libraries) exports.
// Everything else is hidden by the build's default visibility.
#pragma once

#if defined(_WIN32)
#  if defined(QUENTA_HOSTKIT_BUILD)
#    define QUENTA_KIT_API __declspec(dllexport)
#  else
#    define QUENTA_KIT_API __declspec(dllimport)
#  endif
#else
#  define QUENTA_KIT_API __attribute__((visibility("default")))
#endif
