# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) once the files are staged, before
# they are packed: a build that lacks a part of the package (a machine
# without the MQTT libraries or help2man), or whose changelog does not name
# its version, makes no package at all rather than an incomplete one.
if(NOT CPACK_THERMGATE_CHANGELOG_PROBLEM STREQUAL "")
  message(FATAL_ERROR "thermgate package: ${CPACK_THERMGATE_CHANGELOG_PROBLEM}")
endif()
set(missing "")
foreach(path IN LISTS CPACK_THERMGATE_REQUIRED_FILES)
  if(NOT EXISTS "${CPACK_TEMPORARY_DIRECTORY}/${path}")
    list(APPEND missing /${path})
  endif()
endforeach()
if(missing)
  list(JOIN missing " " missing)
  message(FATAL_ERROR "thermgate package: the build lacks ${missing} "
    "(sh tools/deps.sh deb installs what the package needs; then configure again)")
endif()
