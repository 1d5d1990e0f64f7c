# Cross-build for 32-bit Windows with Debian's mingw-w64 (posix thread model),
# running test programs under Wine. Prepare the machine with
# scripts/setup-windows, then:
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-mingw.cmake
#
# QUENTA_WIN32_PREFIX: the third-party prefix (lua51.dll, log4cplus, GoogleTest,
# Boost's headers) built by scripts/setup-windows; default <repo>/third_party/win32,
# or $QUENTA_THIRD_PARTY/win32 when that is set.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(QUENTA_MINGW_TRIPLE i686-w64-mingw32)
# The -posix variants: the win32-thread ones have no std::thread/std::mutex.
set(CMAKE_C_COMPILER ${QUENTA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUENTA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUENTA_MINGW_TRIPLE}-windres)

get_filename_component(_quenta_repo "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(NOT QUENTA_WIN32_PREFIX)
  if(DEFINED ENV{QUENTA_THIRD_PARTY})
    set(QUENTA_WIN32_PREFIX "$ENV{QUENTA_THIRD_PARTY}/win32")
  else()
    set(QUENTA_WIN32_PREFIX "${_quenta_repo}/third_party/win32")
  endif()
endif()
set(QUENTA_WIN32_PREFIX "${QUENTA_WIN32_PREFIX}" CACHE PATH "Third-party prefix for the Windows build")
# try_compile projects re-read this file: hand them the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUENTA_WIN32_PREFIX)

# Libraries, headers and packages come from mingw's sysroot and our prefix only,
# never from the build machine; programs (pkg-config, python...) from the machine.
set(CMAKE_FIND_ROOT_PATH /usr/${QUENTA_MINGW_TRIPLE} "${QUENTA_WIN32_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees the prefix's .pc files only (lua5.1.pc, log4cplus.pc).
set(ENV{PKG_CONFIG_LIBDIR} "${QUENTA_WIN32_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Boost is header-only here (posix_time's microsecond clock); the prefix's
# include/boost is a link to Debian's headers. Don't let FindBoost pick up
# Debian's x86_64 BoostConfig packages.
set(Boost_NO_SYSTEM_PATHS ON)
set(BOOST_ROOT "${QUENTA_WIN32_PREFIX}")

# The GCC runtimes. C++ exceptions cross our DLL boundaries (the host kit's
# BitmapBuffer constructor throws, the plug-in catches), and they only do when
# every module shares one dw2 unwinder: with a static libgcc in each module the
# throw ends in std::terminate. So by default libgcc (and with it winpthread)
# is the shared libgcc_s_dw2-1.dll / libwinpthread-1.dll, and libstdc++ is
# linked into each module (no libstdc++-6.dll to ship). Tests then run with
# those DLLs beside the programs, or with QUENTA_WINE_MINGW_RUNTIME=1.
# QUENTA_MINGW_STATIC_RUNTIME=ON links every runtime in (-static), for
# stand-alone programs whose modules share no C++ API with exceptions.
option(QUENTA_MINGW_STATIC_RUNTIME "Link the GCC runtimes into every Windows binary" OFF)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUENTA_MINGW_STATIC_RUNTIME)
if(QUENTA_MINGW_STATIC_RUNTIME)
  set(_quenta_rt "-static -static-libgcc -static-libstdc++")
else()
  set(_quenta_rt "-shared-libgcc -static-libstdc++")
endif()
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_quenta_rt}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_quenta_rt}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_quenta_rt}")
# -mstackrealign: a host built with another compiler may call in with the stack
# aligned to only 4 bytes, which SSE2 spills to the stack must not assume.
set(CMAKE_C_FLAGS_INIT "-mstackrealign")
set(CMAKE_CXX_FLAGS_INIT "-mstackrealign")

# FindOpenMP would otherwise resolve its libraries to full paths of the import
# libraries (libgomp.dll.a), which -static cannot override, and every OpenMP
# binary would need libgomp-1.dll: point it at the static archive, so that
# OpenMP::OpenMP_CXX links libgomp in whatever the runtime setting.
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=libgomp.a
  OUTPUT_VARIABLE _quenta_gomp OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(_quenta_gomp AND IS_ABSOLUTE "${_quenta_gomp}")
  set(OpenMP_gomp_LIBRARY "${_quenta_gomp}" CACHE FILEPATH "libgomp, static")
endif()

# Windows programs run under Wine: CTest prefixes every test command with this,
# and so do gtest_discover_tests and add_custom_command(... COMMAND target).
set(CMAKE_CROSSCOMPILING_EMULATOR "${_quenta_repo}/scripts/wine-run")
# List test cases when CTest runs, not after each link: a build then never
# starts Wine, and a slow first Wine start cannot fail the build.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
