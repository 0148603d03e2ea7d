# What `cmake --install` puts where; the Debian package in debian/ is made of the same install.
# Included last by the top-level CMakeLists.txt, so that every target it installs is defined.
include(GNUInstallDirs)

install(TARGETS dirscan RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual page takes the version from project(), which --version reports too. It goes out
# gzipped, as Debian ships manual pages and man reads them; -n keeps the file name and time out
# of the archive, so the same page always gives the same bytes.
configure_file(${CMAKE_SOURCE_DIR}/man/dirscan.1.in ${CMAKE_BINARY_DIR}/man/dirscan.1 @ONLY)
find_program(DIRSCAN_GZIP gzip REQUIRED)
set(dirscan_man_page ${CMAKE_BINARY_DIR}/man/gz/dirscan.1.gz)
add_custom_command(OUTPUT ${dirscan_man_page}
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/man/dirscan.1 ${CMAKE_BINARY_DIR}/man/gz/
  COMMAND ${DIRSCAN_GZIP} -9 -n -f ${CMAKE_BINARY_DIR}/man/gz/dirscan.1
  DEPENDS ${CMAKE_BINARY_DIR}/man/dirscan.1
  COMMENT "Compressing the manual page"
  VERBATIM)
add_custom_target(dirscan_man_page ALL DEPENDS ${dirscan_man_page})
install(FILES ${dirscan_man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The DOS program is data to Linux: it is copied to DOS disks or run under an emulator, never
# executed here, so it goes to the shared data folder without execute bits.
if(TARGET dirscan_com)
  install(FILES ${DIRSCAN_COM} DESTINATION ${CMAKE_INSTALL_DATADIR}/dirscan)
  # Read back by the install tests, which then expect it installed, byte for byte.
  set_property(TARGET dirscan PROPERTY DIRSCAN_INSTALLED_COM ${DIRSCAN_COM})
endif()
