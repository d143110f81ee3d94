# The installed tree (cmake --install, make package):
#   bin/                        kolt-apply, and with the window layer kolt-play,
#                               and kolt-tunewav for musicians
#   share/man/man1/             the manuals
#   share/kolt-apply/           the xinetd snippet and the wrappers for xinetd
#                               and boards; web/ holds the web page where built
#   share/doc/kolt-apply/       LICENSE, README.md
#   lib/systemd/system/         the socket and its service, where systemd looks
#                               for units of this prefix (/usr, /usr/local)
# Other components add their own files under KOLT_SHARE_DIR.
set(KOLT_SHARE_DIR ${CMAKE_INSTALL_DATADIR}/kolt-apply)
set(KOLT_VERSION ${PROJECT_VERSION})
set(KOLT_FULL_SHARE_DIR ${CMAKE_INSTALL_FULL_DATADIR}/kolt-apply)
set(KOLT_SYSTEMD_UNIT_DIR lib/systemd/system CACHE STRING "Where the systemd units go, under the prefix")

install(TARGETS kolt-apply RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(tool kolt-play kolt-tunewav)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# The service files, wrappers and manuals name installed paths, so they are
# made at install time, for the prefix given then (cmake --install --prefix).
install(CODE "
  set(KOLT_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  set(KOLT_SHAREDIR \"\${CMAKE_INSTALL_PREFIX}/${KOLT_SHARE_DIR}\")
  set(KOLT_VERSION \"${PROJECT_VERSION}\")
  set(src \"${CMAKE_SOURCE_DIR}\")
  set(out \"${CMAKE_BINARY_DIR}/installed\")
  configure_file(\${src}/tools/service/kolt-apply@.service.in \${out}/kolt-apply@.service @ONLY)
  configure_file(\${src}/tools/service/kolt-apply.socket \${out}/kolt-apply.socket COPYONLY)
  configure_file(\${src}/tools/service/kolt-apply.xinetd.in \${out}/xinetd/kolt-apply @ONLY)
  configure_file(\${src}/tools/service/kolt-telnet.in \${out}/kolt-telnet @ONLY)
  configure_file(\${src}/tools/service/kolt-door.in \${out}/kolt-door @ONLY)
  configure_file(\${src}/docs/man/kolt-apply.1 \${out}/man/kolt-apply.1 @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${KOLT_SYSTEMD_UNIT_DIR}\" TYPE FILE
       FILES \${out}/kolt-apply.socket \${out}/kolt-apply@.service)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${KOLT_SHARE_DIR}/xinetd\" TYPE FILE
       FILES \${out}/xinetd/kolt-apply)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${KOLT_SHARE_DIR}\" TYPE PROGRAM
       FILES \${out}/kolt-telnet \${out}/kolt-door)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1\" TYPE FILE
       FILES \${out}/man/kolt-apply.1)
")
if(TARGET kolt-play)
  configure_file(${CMAKE_SOURCE_DIR}/docs/man/kolt-play.1 ${CMAKE_BINARY_DIR}/man/kolt-play.1 @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/man/kolt-play.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Where Debian looks for a package's licence.
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)

# make package: a Debian package of what is installed above. Its dependencies
# are what the binaries link (dpkg-shlibdeps); systemd creates the users and
# the directory itself, so the package runs nothing at install time.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kolt-apply)
set(CPACK_PACKAGE_VENDOR "KOLT")
set(CPACK_PACKAGE_CONTACT "KOLT sysop <sysop@kolt.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xinetd")
set(CPACK_PACKAGE_DESCRIPTION
    "The KOLT group's application program for its board's callers: a door (DOOR32.SYS),
a telnet service for systemd or xinetd, a terminal program for SSH, and with the
window layer an SDL2 window, all with the same form.")
set(CPACK_STRIP_FILES ON)
include(CPack)
