# `cpack -G DEB` in the build directory: a Debian package of what `cmake --install`
# puts in place (warden, tarpon_sim, the manual page, the README), under /usr.
set(CPACK_PACKAGE_NAME warden)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Warden developers <warden@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sysop console for a multi-node Tarpon BBS")
set(CPACK_PACKAGE_DESCRIPTION
    "Node monitor (who is on, call statistics, snoop, chat, kick, ghost nodes) and a telnet, RLOGIN and SSH terminal client with ZModem, on an 80 x 25 ANSI terminal. Includes tarpon_sim, a node simulator for a demo BBS.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The libraries' packages as dpkg-shlibdeps finds them, where it is installed.
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
