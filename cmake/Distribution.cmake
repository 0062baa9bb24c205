# What `cmake --install` puts under the prefix, and the packages CPack makes
# of it: on Linux a Debian package (cpack -G DEB) with both programs, their
# manual pages and gorvpak's bash completion; from the Windows build a zip
# (cpack -G ZIP) with gorvdump.exe, gorvpak.exe, README.txt and, when
# gorvpak has browse, the HTTP library's licence.
# Included from the top-level CMakeLists.txt after both programs' targets.
include(GNUInstallDirs)

option(GORVDUMP_MANPAGES "Build and install the manual pages (needs scdoc)" ${UNIX})

if(WIN32)
  # The zip holds the programs and the read-me side by side.
  set(_binDir .)
else()
  set(_binDir ${CMAKE_INSTALL_BINDIR})
endif()
install(TARGETS gorvdump gorvpak RUNTIME DESTINATION ${_binDir})

# Manual pages: doc/NAME.1.scd.in, configured with the version, made troff by
# scdoc and compressed as Debian keeps manual pages.
if(GORVDUMP_MANPAGES)
  find_program(GORVDUMP_SCDOC scdoc)
  find_program(GORVDUMP_GZIP gzip)
  if(NOT GORVDUMP_SCDOC OR NOT GORVDUMP_GZIP)
    message(FATAL_ERROR "scdoc and gzip make the manual pages: scripts/install-deps installs them "
                        "(or configure with -DGORVDUMP_MANPAGES=OFF)")
  endif()
  set(_manPages)
  foreach(_page gorvdump.1 gorvpak.1)
    set(_source ${CMAKE_BINARY_DIR}/doc/${_page}.scd)
    set(_troff ${CMAKE_BINARY_DIR}/doc/${_page})
    configure_file(${PROJECT_SOURCE_DIR}/doc/${_page}.scd.in ${_source} @ONLY)
    add_custom_command(OUTPUT ${_troff} ${_troff}.gz
      COMMAND ${GORVDUMP_SCDOC} < ${_source} > ${_troff}
      COMMAND ${GORVDUMP_GZIP} -9 -n -c ${_troff} > ${_troff}.gz
      DEPENDS ${_source} ${PROJECT_SOURCE_DIR}/doc/${_page}.scd.in
      COMMENT "Making the manual page ${_page}"
      VERBATIM)
    list(APPEND _manPages ${_troff})
    install(FILES ${_troff}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
  add_custom_target(manpages ALL DEPENDS ${_manPages})
endif()

if(UNIX)
  install(FILES ${PROJECT_SOURCE_DIR}/completion/gorvpak.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME gorvpak)
endif()

if(WIN32)
  configure_file(${PROJECT_SOURCE_DIR}/doc/README-Windows.txt.in ${CMAKE_BINARY_DIR}/README.txt
                 @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_BINARY_DIR}/README.txt DESTINATION .)
  # gorvpak.exe carries the HTTP library of browse, compiled in from its
  # header: its licence goes with it.
  if(GORVPAK_HTTPLIB_HEADER)
    install(FILES ${GORVPAK_HTTPLIB_HEADER}/LICENSE DESTINATION . RENAME LICENSE-httplib.txt)
  endif()
endif()

set(GORVDUMP_PACKAGE_CONTACT "gorvdump maintainers <maintainers@gorvdump.invalid>"
    CACHE STRING "The Debian package's Maintainer field")

set(CPACK_PACKAGE_NAME gorvdump)
set(CPACK_PACKAGE_VENDOR "The gorvdump project")
set(CPACK_PACKAGE_CONTACT "${GORVDUMP_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "unpack and inspect .pak archives (layouts 1 and 3)")
set(CPACK_PACKAGE_DESCRIPTION "gorvdump unpacks a .pak archive, entry by entry, into a directory.
gorvpak lists, extracts, unpacks, verifies, compares and packs .pak archives,
for scripts and for looking into an archive without unpacking all of it.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
else()
  set(CPACK_GENERATOR DEB)
endif()
include(CPack)
