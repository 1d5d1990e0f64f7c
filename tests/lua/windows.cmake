# The host scripts under Wine (included by CMakeLists.txt, which sets `scripts`).
# Programs are given to Windows by their Windows names: Wine maps the Unix root
# to drive Z:. The stock interpreter is the prefix's lua.exe; it runs in bin/,
# so that host.dll finds the DLLs beside it as the host application's do.
set(wine ${CMAKE_CROSSCOMPILING_EMULATOR})
set(bin ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
# cmd.exe, which cancel.lua starts the runner through, wants backslashes; Lua's
# strings are simpler with the forward slashes Windows takes as well.
string(REPLACE "/" "\\" quenta_host_windows "Z:${bin}/quenta-host.exe")
set(lua_exe ${QUENTA_WIN32_PREFIX}/bin/lua.exe)

foreach(script IN LISTS scripts)
  set(file ${CMAKE_CURRENT_SOURCE_DIR}/${script}.lua)
  add_test(NAME lua.quenta-host.${script} COMMAND quenta-host ${file} ${quenta_host_windows})
  add_test(NAME lua.lua.exe.${script}
           COMMAND ${wine} ${lua_exe} -e "require('host').loadPlugin('Z:${bin}/quenta.dll')" ${file} ${quenta_host_windows}
           WORKING_DIRECTORY ${bin})
  set_tests_properties(lua.lua.exe.${script} PROPERTIES ENVIRONMENT "LUA_CPATH=Z:${bin}/?.dll")
  set_tests_properties(lua.quenta-host.${script} lua.lua.exe.${script} PROPERTIES TIMEOUT 120)
endforeach()

# interrupt.lua sends SIGINT with kill(1): there is no Windows counterpart that
# reaches a console program under Wine's headless console. The Windows runner's
# Ctrl-C handler (SetConsoleCtrlHandler) calls the same signalCancel that
# cancel.lua proves from another process.

add_test(NAME lua.runner.script_error_exits_1
         COMMAND sh -c "out=$(\"$1\" $<TARGET_FILE:quenta-host> $0 2>&1 >/dev/null); test $? -eq 1 && echo \"$out\" | grep -q 'quenta-host: .*raises.lua:2: deliberate'"
                 ${CMAKE_CURRENT_SOURCE_DIR}/raises.lua ${wine})

add_test(NAME lua.runner.log_configuration
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/log_config.sh $<TARGET_FILE:quenta-host> ${CMAKE_CURRENT_SOURCE_DIR}/one_call.lua)
set_tests_properties(lua.runner.log_configuration PROPERTIES ENVIRONMENT "QUENTA_RUNNER_EMULATOR=${wine}")
set_tests_properties(lua.runner.script_error_exits_1 lua.runner.log_configuration PROPERTIES TIMEOUT 120)

# A script that asks for image files learns that this build has none.
add_test(NAME lua.quenta-host.no_image_files COMMAND quenta-host ${CMAKE_CURRENT_SOURCE_DIR}/no_image_files.lua)
