# Installation and the Debian package (`make deb`, or cpack in a build
# folder). Included by every configure.
set(THERMGATE_PROGRAMS thermgate irmimic)
if(TARGET thermgatectl)
  list(APPEND THERMGATE_PROGRAMS thermgatectl)
endif()
install(TARGETS ${THERMGATE_PROGRAMS} RUNTIME DESTINATION bin)
# Where a Debian package puts units (under the /usr prefix:
# /usr/lib/systemd/system). thermgate-mqtt installs its own unit beside it.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/thermgate.service DESTINATION lib/systemd/system)
# The service's settings live in /etc whatever the prefix is.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/thermgate.default DESTINATION /etc/default RENAME thermgate)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION share/doc/thermgate)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME thermgate)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "thermgate developers <thermgate@localhost>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "thermgate developers <thermgate@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Elster CAN bus gateway for heating controllers")
set(CPACK_PACKAGE_DESCRIPTION "thermgate gives PC software access to heating and heat-pump controllers on a
CAN bus with the Elster protocol: a telegram server on TCP port 5524 (run as
the systemd service thermgate), the optical interface simulator irmimic and
the command-line client thermgatectl.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
# The maintainer scripts create the service user with adduser (or passwd's
# useradd); the libraries come from dpkg-shlibdeps where it is installed.
if(DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser | passwd")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, adduser | passwd")
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_SOURCE_DIR}/packaging/postinst
  ${CMAKE_SOURCE_DIR}/packaging/prerm
  ${CMAKE_SOURCE_DIR}/packaging/postrm
  ${CMAKE_SOURCE_DIR}/packaging/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
