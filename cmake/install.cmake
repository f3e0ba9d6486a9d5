# Install rules and the Debian package.
#
#   cmake --install build --prefix P   P/bin/quob, P/share/man/man1/quob.1,
#                                      P/share/doc/quob/README.md and
#                                      P/share/doc/quob/examples/
#   (cd build && cpack -G DEB)         quob_<version>_<arch>.deb, the same
#                                      files under /usr

#
# On Windows:
#   (cd build-windows && cpack)         quob-<version>-win64.zip: quob.exe,
#                                      quob.txt (the manual as text),
#                                      README.md and examples/ at its top

if(WIN32)
  # The manual as plain text, made on the build host: no escapes, no
  # overstrikes, so that any Windows editor shows it.
  find_program(QUOB_GROFF groff NO_CMAKE_FIND_ROOT_PATH)
  if(NOT QUOB_GROFF)
    message(FATAL_ERROR "groff is missing: install groff-base (scripts/windows-deps does)")
  endif()
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/quob.txt
    COMMAND ${QUOB_GROFF} -man -Tutf8 -P-cbou ${CMAKE_SOURCE_DIR}/doc/quob.1 > ${CMAKE_BINARY_DIR}/quob.txt
    DEPENDS ${CMAKE_SOURCE_DIR}/doc/quob.1
    COMMENT "The manual as text: quob.txt")
  add_custom_target(quob_manual_text ALL DEPENDS ${CMAKE_BINARY_DIR}/quob.txt)
  install(TARGETS quob RUNTIME DESTINATION .)
  install(FILES ${CMAKE_BINARY_DIR}/quob.txt README.md DESTINATION .)
  install(DIRECTORY examples/ DESTINATION examples)
else()
  include(GNUInstallDirs)
  install(TARGETS quob RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES doc/quob.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
endif()

# The program's own version text is the one version of the package.
file(STRINGS ${CMAKE_SOURCE_DIR}/src/base/run_core.h QUOB_VERSION_LINE
  REGEX "kVersion = \"[0-9.]+\"")
string(REGEX REPLACE ".*\"([0-9.]+)\".*" "\\1" QUOB_VERSION "${QUOB_VERSION_LINE}")

set(QUOB_PACKAGE_MAINTAINER "QUOB maintainers <maintainers@quob.invalid>"
  CACHE STRING "Maintainer named in the Debian package")

set(CPACK_PACKAGE_NAME quob)
set(CPACK_PACKAGE_VERSION ${QUOB_VERSION})
set(CPACK_PACKAGE_VENDOR "QUOB")
set(CPACK_PACKAGE_CONTACT "${QUOB_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "batch search and replace over many text files, driven by an options file")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
endif()
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUOB_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# CPack puts the summary line first and indents the long description.
set(CPACK_PACKAGE_DESCRIPTION "QUOB applies many search-and-replace sets to many text files in one run.
An options file names the files to treat (include and exclude patterns, an
output extension or a rewrite in place), whether the whole directory tree is
walked, a range of last-write dates and times, and numbered sets: a search
string and a replace text, optionally ignoring case, acting only between
double quotes, waiting for an activating string, or replacing whole blocks
from a start string to an end string across lines. A test mode lists the
files and their output names; a count mode only counts. Files are read and
written byte for byte, and an in-place rewrite replaces each file by one
atomic rename.")
set(CPACK_STRIP_FILES ON)
find_program(QUOB_DPKG_SHLIBDEPS dpkg-shlibdeps NO_CMAKE_FIND_ROOT_PATH)
mark_as_advanced(QUOB_DPKG_SHLIBDEPS)
if(QUOB_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, libre2-9, zlib1g")
endif()

include(CPack)
