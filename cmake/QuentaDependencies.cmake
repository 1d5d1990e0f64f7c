# Every dependency comes from a distribution package; set-up installs them.
find_package(PkgConfig REQUIRED)
find_package(OpenMP REQUIRED COMPONENTS CXX)
find_package(Boost 1.74 REQUIRED)   # date_time's microsecond clock is header-only
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)

pkg_check_modules(LUA51 REQUIRED IMPORTED_TARGET lua5.1)
pkg_check_modules(LUAJIT REQUIRED IMPORTED_TARGET luajit)
pkg_check_modules(LOG4CPLUS REQUIRED IMPORTED_TARGET log4cplus)

# Lua C modules take the Lua API from the process that loads them, so they only
# need the headers. PUC's headers serve both interpreters: the 5.1 C API is one ABI.
add_library(quenta_lua_headers INTERFACE)
target_include_directories(quenta_lua_headers INTERFACE ${LUA51_INCLUDE_DIRS})
