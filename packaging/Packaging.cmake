# Installation and the Debian package (`make deb`, or cpack in a build
# folder). Included by every configure.
include(GNUInstallDirs)
set(THERMGATE_PROGRAMS thermgate irmimic)
if(TARGET thermgatectl)
  list(APPEND THERMGATE_PROGRAMS thermgatectl)
endif()
install(TARGETS ${THERMGATE_PROGRAMS} RUNTIME DESTINATION bin)
# The units go where a Debian package puts them (under the /usr prefix:
# /usr/lib/systemd/system) and start the programs from the prefix they are
# installed under (packaging/InstallUnit.cmake).
set(THERMGATE_UNITS thermgate.service)
if(TARGET thermgate-mqtt)
  list(APPEND THERMGATE_UNITS thermgate-mqtt.service)
endif()
foreach(unit ${THERMGATE_UNITS})
  install(CODE "set(THERMGATE_UNIT_SOURCE \"${CMAKE_SOURCE_DIR}/packaging/${unit}.in\")
    set(THERMGATE_UNIT_WORK \"${CMAKE_BINARY_DIR}/packaging/installed-units\")
    include(\"${CMAKE_SOURCE_DIR}/packaging/InstallUnit.cmake\")")
  # The units as the package installs them, for the tests that check them
  # with systemd-analyze.
  set(THERMGATE_BINDIR /usr/bin)
  set(THERMGATE_DOCDIR /usr/share/doc/thermgate)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/${unit}.in ${CMAKE_BINARY_DIR}/packaging/${unit} @ONLY)
endforeach()
# The service's settings live in /etc whatever the prefix is, and so does the
# folder of the bridge's settings (its group and mode are set by the
# package's postinst, once the service's group exists).
install(FILES ${CMAKE_SOURCE_DIR}/packaging/thermgate.default DESTINATION /etc/default RENAME thermgate)
install(DIRECTORY DESTINATION /etc/thermgate)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/packaging/copyright
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The package's changelog, the first entry of which names the package
# version: the project's version and a Debian revision.
set(THERMGATE_CHANGELOG ${CMAKE_SOURCE_DIR}/packaging/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${THERMGATE_CHANGELOG})
file(STRINGS ${THERMGATE_CHANGELOG} changelog_top LIMIT_COUNT 1)
file(STRINGS ${THERMGATE_CHANGELOG} changelog_date REGEX "^ -- " LIMIT_COUNT 1)
string(REPLACE "." "\\." version_pattern "${PROJECT_VERSION}")
if(changelog_top MATCHES "^thermgate \\(${version_pattern}-([0-9]+)\\) ")
  set(THERMGATE_DEB_REVISION ${CMAKE_MATCH_1})
  set(CPACK_THERMGATE_CHANGELOG_PROBLEM "")
else()
  set(THERMGATE_DEB_REVISION 0)
  set(CPACK_THERMGATE_CHANGELOG_PROBLEM
    "the first entry of packaging/changelog is not a Debian revision of version ${PROJECT_VERSION}")
  message(WARNING "${CPACK_THERMGATE_CHANGELOG_PROBLEM}: the package will not be built until it is")
endif()

# Reproducible pages: help2man dates them by the latest changelog entry
# rather than by the day of the build.
set(THERMGATE_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
if(THERMGATE_SOURCE_DATE_EPOCH STREQUAL "" AND changelog_date MATCHES "  (.+)$")
  execute_process(COMMAND date -u -d "${CMAKE_MATCH_1}" +%s
    OUTPUT_VARIABLE THERMGATE_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()

find_program(GZIP_PROGRAM gzip)
find_program(HELP2MAN_PROGRAM help2man)
set(package_docs "")
if(GZIP_PROGRAM)
  # Debian wants it compressed at the highest level, without the name and
  # time of the uncompressed file (gzip -9n).
  set(changelog_out ${CMAKE_BINARY_DIR}/packaging/changelog.Debian)
  add_custom_command(OUTPUT ${changelog_out}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${THERMGATE_CHANGELOG} ${changelog_out}
    COMMAND ${GZIP_PROGRAM} -9nf ${changelog_out}
    DEPENDS ${THERMGATE_CHANGELOG}
    VERBATIM)
  list(APPEND package_docs ${changelog_out}.gz)
  install(FILES ${changelog_out}.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# Manual pages from each program's --help and --version (Debian's help2man).
# Left out of the sanitizer and fuzz builds, which never make the package.
option(THERMGATE_MANPAGES "Write the programs' manual pages with help2man" ON)
set(write_manpages OFF)
if(THERMGATE_MANPAGES AND THERMGATE_SANITIZE STREQUAL "" AND NOT THERMGATE_FUZZ)
  if(HELP2MAN_PROGRAM AND GZIP_PROGRAM)
    set(write_manpages ON)
  else()
    message(STATUS "help2man not found (Debian: help2man): the manual pages are left out")
  endif()
endif()
set(THERMGATE_MANPAGE_thermgate
  "telegram server between a CAN bus of heating controllers and TCP clients")
set(THERMGATE_MANPAGE_irmimic
  "plays a heating controller's optical service interface on a serial port")
set(THERMGATE_MANPAGE_thermgatectl
  "reads and writes the elements of heating controllers through thermgate")
set(THERMGATE_MANPAGE_thermgate-mqtt
  "brings the heating controllers into MQTT and Home Assistant through thermgate")
set(date_env "")
if(NOT THERMGATE_SOURCE_DATE_EPOCH STREQUAL "")
  set(date_env SOURCE_DATE_EPOCH=${THERMGATE_SOURCE_DATE_EPOCH})
endif()
if(write_manpages)
  foreach(program thermgate irmimic thermgatectl thermgate-mqtt)
    if(NOT TARGET ${program})
      continue()
    endif()
    set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
    # Sections --help does not give (files, see also) come from
    # packaging/man/<program>.h2m.
    set(include_file ${CMAKE_SOURCE_DIR}/packaging/man/${program}.h2m)
    # Run by its name from PATH, so that the page shows "Usage: thermgate",
    # not the build folder.
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -E env "PATH=$<TARGET_FILE_DIR:${program}>:/usr/bin:/bin" LC_ALL=C.UTF-8
              ${date_env} ${HELP2MAN_PROGRAM} --no-info --name=${THERMGATE_MANPAGE_${program}} --include=${include_file}
              --output=${page} ${program}
      COMMAND ${GZIP_PROGRAM} -9nf ${page}
      DEPENDS ${program} ${include_file} ${THERMGATE_CHANGELOG}
      VERBATIM)
    list(APPEND package_docs ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
endif()
if(package_docs)
  add_custom_target(package_docs ALL DEPENDS ${package_docs})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME thermgate)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${THERMGATE_DEB_REVISION})
set(CPACK_PACKAGE_CONTACT "thermgate developers <maintainers@thermgate.invalid>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "thermgate developers <maintainers@thermgate.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Elster CAN bus gateway for heating controllers")
set(CPACK_PACKAGE_DESCRIPTION "thermgate gives PC software access to heating and heat-pump controllers on a
CAN bus with the Elster protocol: a telegram server on TCP port 5524 (run as
the systemd service thermgate), the optical interface simulator irmimic, the
command-line client thermgatectl and the MQTT bridge thermgate-mqtt for Home
Assistant (the systemd service thermgate-mqtt).")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
# The maintainer scripts create the service user with adduser (--comment
# since 3.130); the libraries come from dpkg-shlibdeps where it is installed.
if(DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser (>= 3.130)")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, adduser (>= 3.130)")
  if(TARGET thermgate-mqtt)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libmosquitto1, libtomlplusplus3")
  endif()
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_SOURCE_DIR}/packaging/postinst
  ${CMAKE_SOURCE_DIR}/packaging/prerm
  ${CMAKE_SOURCE_DIR}/packaging/postrm
  ${CMAKE_SOURCE_DIR}/packaging/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# What every package holds: CPack refuses to pack a build that lacks any of
# it (a machine without the MQTT libraries or help2man), rather than making
# a package with parts missing.
set(CPACK_THERMGATE_REQUIRED_FILES etc/default/thermgate etc/thermgate)
foreach(program thermgate irmimic thermgatectl thermgate-mqtt)
  list(APPEND CPACK_THERMGATE_REQUIRED_FILES usr/bin/${program} usr/share/man/man1/${program}.1.gz)
endforeach()
foreach(unit thermgate.service thermgate-mqtt.service)
  list(APPEND CPACK_THERMGATE_REQUIRED_FILES usr/lib/systemd/system/${unit})
endforeach()
foreach(doc README.md copyright changelog.Debian.gz)
  list(APPEND CPACK_THERMGATE_REQUIRED_FILES usr/share/doc/thermgate/${doc})
endforeach()
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/packaging/CheckPackage.cmake)
include(CPack)
