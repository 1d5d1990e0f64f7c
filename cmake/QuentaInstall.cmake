# `cmake --install` and the Debian package (scripts/package). The installed tree
# is relocatable: every RUNPATH is relative to $ORIGIN and the command finds the
# plug-in from its own path, so the tree works wherever it is moved.
#   bin/quenta                         the command
#   lib/quenta/                        the plug-in, the host kit it links, the
#                                      stand-in host and its Lua module, the HEIF
#                                      and JPEG XL modules (private: nothing else
#                                      links them)
#   share/quenta/scripts/              the host's example Lua scripts
#   share/bash-completion/completions/quenta
#   share/man/man1/quenta.1.gz, share/doc/quenta/ (with the README's docs/)
#   lib/python3/dist-packages/quenta/  the Python module (python/CMakeLists.txt: the
#                                      Python's own path below the prefix)
include(GNUInstallDirs)

set(QUENTA_PRIVATE_LIBDIR lib/quenta)
# Each installed binary carries one RUNPATH that serves the build tree and the
# installed tree alike, so nothing rewrites it at install. A RUNPATH rewritten at
# install must be padded in the build tree to the installed one's length, and
# CMake pads with separators: empty entries, which the loader reads as the
# current folder, where anyone may have put a libz.so.1.
set_target_properties(quenta-cli PROPERTIES INSTALL_RPATH "$ORIGIN/../${QUENTA_PRIVATE_LIBDIR}:$ORIGIN")
set_target_properties(quenta quenta_hostkit quenta_host_module quenta-host quenta_heif quenta_jxl PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(quenta-cli quenta quenta_hostkit quenta_host_module quenta-host quenta_heif quenta_jxl
                      PROPERTIES BUILD_WITH_INSTALL_RPATH ON)

install(TARGETS quenta-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS quenta quenta_host_module quenta_heif quenta_jxl LIBRARY DESTINATION ${QUENTA_PRIVATE_LIBDIR})
install(TARGETS quenta_hostkit LIBRARY DESTINATION ${QUENTA_PRIVATE_LIBDIR} NAMELINK_SKIP)
install(TARGETS quenta-host RUNTIME DESTINATION ${QUENTA_PRIVATE_LIBDIR})
install(FILES host/scripts/enhance.lua DESTINATION ${CMAKE_INSTALL_DATADIR}/quenta/scripts)
install(FILES docs/quenta.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME quenta)
# The README's links are relative to it, so what it links goes where the link points.
set(quenta_docdir ${CMAKE_INSTALL_DATADIR}/doc/quenta)
install(FILES README.md Containerfile docs/copyright DESTINATION ${quenta_docdir})
install(FILES docs/archives.md docs/sample-before-after.jpg docs/keep-colour-before-after.jpg docs/looks-before-after.jpg
        DESTINATION ${quenta_docdir}/docs)
install(FILES tests/cli/photos/README.md DESTINATION ${quenta_docdir}/tests/cli/photos)
# Debian's changelog of a native package, compressed as policy says.
configure_file(docs/changelog.in ${PROJECT_BINARY_DIR}/doc/changelog @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/doc/changelog.gz
                   COMMAND gzip -9 -n -f -k ${PROJECT_BINARY_DIR}/doc/changelog
                   DEPENDS ${PROJECT_BINARY_DIR}/doc/changelog)
add_custom_target(quenta-changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/doc/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/doc/changelog.gz DESTINATION ${quenta_docdir})


set(CPACK_PACKAGE_NAME quenta)
set(CPACK_PACKAGE_VENDOR Quenta)
set(CPACK_PACKAGE_CONTACT "Quenta developers <quenta@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "contrast enhancement of photographs and scans by adaptive local tone mapping")
# Lines of the extended description within 80 columns, as Debian's policy asks.
set(CPACK_PACKAGE_DESCRIPTION "The quenta command enhances PNG, JPEG, TIFF, WebP, HEIC, AVIF and JPEG XL
files through the Quenta plug-in, as its host runs it, keeping every page and
the metadata; for
archives it takes folders, lists and shards. The Python module quenta
enhances NumPy arrays and image files with the same bytes.")
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
# The dependencies are those of the binaries as built, found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The host kit is private to the package: dpkg-shlibdeps finds it where it was built.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/bin)
# libgs-common holds the standard CMYK profile that CMYK files without one of their own are read through;
# the Python module (in Debian's Python path) takes and gives NumPy arrays. The command needs neither.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "man-db, libgs-common, python3-numpy")
# A Python module in Debian's Python path depends on that Python (Debian's policy, lintian's
# python-package-missing-depends-on-python); the command itself does not need it.
if(QUENTA_BUILD_PYTHON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3")
endif()
set(CPACK_STRIP_FILES ON)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/QuentaDebScripts.cmake)
include(CPack)

# The man page is made from the command's own --help, so it never lags behind it:
# help2man reads it through a stand-in named quenta that puts the help's prose
# in DESCRIPTION and leaves out its exit status paragraph (cmake/help-for-man.awk);
# docs/quenta.1.h2m gives EXIT STATUS, and FILES under this install's prefix. Installed compressed, as Debian's are.
find_program(QUENTA_HELP2MAN help2man)
if(NOT QUENTA_HELP2MAN)
  message(WARNING "help2man not found: no man page is built or installed (scripts/setup installs it)")
  return()
endif()
set(quenta_man_dir ${PROJECT_BINARY_DIR}/man)
set(quenta_man ${quenta_man_dir}/quenta.1)
set(QUENTA_PLUGIN_INSTALLED ${CMAKE_INSTALL_PREFIX}/${QUENTA_PRIVATE_LIBDIR}/quenta.so)
configure_file(${PROJECT_SOURCE_DIR}/docs/quenta.1.h2m ${quenta_man_dir}/quenta.1.h2m @ONLY)
file(GENERATE OUTPUT ${quenta_man_dir}/help2man/quenta
     CONTENT "#!/bin/sh\nif [ \"$1\" = --help ]; then \"$<TARGET_FILE:quenta-cli>\" --help | awk -f \"${PROJECT_SOURCE_DIR}/cmake/help-for-man.awk\"\nelse exec \"$<TARGET_FILE:quenta-cli>\" \"$@\"; fi\n"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
add_custom_command(OUTPUT ${quenta_man}.gz
                   COMMAND ${QUENTA_HELP2MAN} --no-info --section=1 --source=Quenta
                           "--name=enhance the contrast of photographs and scans"
                           --include=${quenta_man_dir}/quenta.1.h2m --output=${quenta_man}
                           ${quenta_man_dir}/help2man/quenta
                   COMMAND gzip -9 -n -f -k ${quenta_man}
                   DEPENDS quenta-cli quenta ${PROJECT_SOURCE_DIR}/docs/quenta.1.h2m ${PROJECT_SOURCE_DIR}/cmake/help-for-man.awk
                   COMMENT "Writing the man page quenta.1 from quenta --help")
add_custom_target(quenta-man ALL DEPENDS ${quenta_man}.gz)
install(FILES ${quenta_man}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
