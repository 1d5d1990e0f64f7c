# Every dependency comes from a distribution package; set-up installs them.
# For Windows, scripts/setup-windows cross-builds Lua and log4cplus from
# Debian's sources into the toolchain's prefix; image files, LuaJIT and the
# command's colour conversion (Little CMS) are
# Linux-only there (the Windows host side makes bitmaps from bytes).
find_package(PkgConfig REQUIRED)
if(QUENTA_BUILD_TESTS)
  # The tests' oracle of the processor count and of the static schedule; the
  # plug-in itself runs its threads without an OpenMP runtime.
  find_package(OpenMP REQUIRED COMPONENTS CXX)
endif()
find_package(Boost 1.74 REQUIRED)   # date_time's microsecond clock is header-only
if(NOT WIN32)
  find_package(PNG REQUIRED)
  find_package(JPEG REQUIRED)
  pkg_check_modules(LUAJIT REQUIRED IMPORTED_TARGET luajit)
  pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)  # the command's colour conversion
endif()

pkg_check_modules(LUA51 REQUIRED IMPORTED_TARGET lua5.1)
pkg_check_modules(LOG4CPLUS REQUIRED IMPORTED_TARGET log4cplus)

# Lua C modules take the Lua API from the process that loads them, so on Linux
# they only need the headers. PUC's headers serve both interpreters: the 5.1 C
# API is one ABI. A Windows DLL must name the DLL its imports come from, so
# there the modules link lua51.dll's import library, as Windows Lua modules do.
add_library(quenta_lua_headers INTERFACE)
target_include_directories(quenta_lua_headers INTERFACE ${LUA51_INCLUDE_DIRS})
add_library(quenta_lua_module_api INTERFACE)
if(WIN32)
  target_link_libraries(quenta_lua_module_api INTERFACE PkgConfig::LUA51)
else()
  target_link_libraries(quenta_lua_module_api INTERFACE quenta_lua_headers)
endif()
