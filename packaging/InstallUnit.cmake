# Writes one service unit at install time, with the paths of this
# installation: ExecStart starts the program where install(TARGETS) put it
# under the prefix of the install step (cmake --install --prefix, CPack's
# /usr), which need not be the one the build was configured with.
#   THERMGATE_UNIT_SOURCE  the unit's template (@THERMGATE_BINDIR@, @THERMGATE_DOCDIR@)
#   THERMGATE_UNIT_WORK    a folder of the build for the written unit
set(THERMGATE_BINDIR "${CMAKE_INSTALL_PREFIX}/bin")
set(THERMGATE_DOCDIR "${CMAKE_INSTALL_PREFIX}/share/doc/thermgate")
get_filename_component(unit_name "${THERMGATE_UNIT_SOURCE}" NAME_WLE)
# A folder per prefix, so that two installations at once never share a file.
string(MD5 prefix_key "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(unit_file "${THERMGATE_UNIT_WORK}/${prefix_key}/${unit_name}")
configure_file("${THERMGATE_UNIT_SOURCE}" "${unit_file}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system" TYPE FILE FILES "${unit_file}")
