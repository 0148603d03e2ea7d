# What `cmake --install` puts where, and the Debian package `cpack -G DEB` makes of it. Included
# last by the top-level CMakeLists.txt, so that every target it installs is already defined.
include(GNUInstallDirs)

install(TARGETS dirscan RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual page goes out gzipped, as Debian ships manual pages and man reads them; -n keeps
# the file name and time out of the archive, so the same page always gives the same bytes.
find_program(DIRSCAN_GZIP gzip REQUIRED)
set(dirscan_man_page ${CMAKE_BINARY_DIR}/man/dirscan.1.gz)
add_custom_command(OUTPUT ${dirscan_man_page}
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/man/dirscan.1 ${CMAKE_BINARY_DIR}/man/
  COMMAND ${DIRSCAN_GZIP} -9 -n -f ${CMAKE_BINARY_DIR}/man/dirscan.1
  DEPENDS ${CMAKE_SOURCE_DIR}/man/dirscan.1
  COMMENT "Compressing the manual page"
  VERBATIM)
add_custom_target(dirscan_man_page ALL DEPENDS ${dirscan_man_page})
install(FILES ${dirscan_man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The DOS program is data to Linux: it is copied to DOS disks or run under an emulator, never
# executed here, so it goes to the shared data folder without execute bits.
if(TARGET dirscan_com AND DIRSCAN_COM)
  set(dirscan_com_file ${DIRSCAN_COM})
else()
  set(dirscan_com_file ${CMAKE_BINARY_DIR}/dos/DIRSCAN.COM)
endif()
if(TARGET dirscan_com OR (DIRSCAN_DOS AND EXISTS ${dirscan_com_file}))
  install(FILES ${dirscan_com_file} DESTINATION ${CMAKE_INSTALL_DATADIR}/dirscan)
  # Read back by the install tests, which then expect it installed, byte for byte.
  set_property(TARGET dirscan PROPERTY DIRSCAN_INSTALLED_COM ${dirscan_com_file})
  set(dirscan_com_note "\nThe package also holds DIRSCAN.COM, the same program built for DOS
(on a 386 or later), to copy to a DOS disk or to run under DOSBox.")
else()
  set(dirscan_com_note "")
endif()

# Values reach CPack as written, backslashes and all; the description keeps its lines under 80
# columns, as Debian wants them.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME dirscan)
set(CPACK_PACKAGE_VENDOR "dirscan developers")
set(CPACK_PACKAGE_CONTACT "dirscan developers <dirscan@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find the files on a DOS drive that match a DOS file name")
set(CPACK_PACKAGE_DESCRIPTION "dirscan takes one DOS file specification with wildcards, such
as C:\\TOOLS\\*.COM, walks the directory tree of that drive and writes the
full path of every matching entry, one per line, with DOS line ends.
Drives are host folders or FAT12, FAT16 and FAT32 disk images, bare or
partitioned, each named by a DIRSCAN_DRIVE_<letter> variable.${dirscan_com_note}")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies come from the binary itself (dpkg-shlibdeps, from dpkg-dev), so a build with
# sanitizers or another compiler asks for what it really links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/build[^/]*/" "__pycache__")

include(CPack)
