# The DLLs that Quenta's Windows binaries import besides Windows' own, copied
# into bin/ beside them: the folder then runs as it is, the way the host
# application ships its DLLs beside its program. Lua and log4cplus come from the
# set-up's prefix; libgcc_s_dw2-1.dll and libwinpthread-1.dll from mingw (see
# QUENTA_MINGW_STATIC_RUNTIME in the toolchain file for why they are shared).
set(quenta_runtime_dlls)
foreach(dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "${CMAKE_C_COMPILER} does not know ${dll}")
  endif()
  list(APPEND quenta_runtime_dlls "${path}")
endforeach()
foreach(dll lua51.dll liblog4cplus.dll)
  find_file(QUENTA_${dll}_PATH ${dll} PATHS "${QUENTA_WIN32_PREFIX}/bin" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  list(APPEND quenta_runtime_dlls "${QUENTA_${dll}_PATH}")
endforeach()

set(quenta_runtime_copies)
foreach(path IN LISTS quenta_runtime_dlls)
  get_filename_component(name "${path}" NAME)
  set(copy "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name}")
  add_custom_command(OUTPUT "${copy}" COMMAND ${CMAKE_COMMAND} -E copy_if_different "${path}" "${copy}"
                     DEPENDS "${path}" COMMENT "Copying ${name} into bin/")
  list(APPEND quenta_runtime_copies "${copy}")
endforeach()
add_custom_target(quenta_windows_runtime ALL DEPENDS ${quenta_runtime_copies})
