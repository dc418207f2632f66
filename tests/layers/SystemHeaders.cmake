# Only platform/ calls the operating system: a source of any other layer or
# of a program that includes a system header (sockets, polling, files,
# terminals, threads, dynamic loading) fails this check, which names the
# file and the line.
# What a library's own headers include is the library's business: only our
# own sources are read.
#   cmake -DROOT=<folder> -DFOLDERS="<folder>;..." -P SystemHeaders.cmake
if(NOT ROOT OR NOT FOLDERS)
  message(FATAL_ERROR "SystemHeaders.cmake needs ROOT and FOLDERS")
endif()
set(pattern "^[ \t]*#[ \t]*include[ \t]*<(sys/[a-z_]+|poll|unistd|fcntl|netinet/[a-z_]+|arpa/inet|netdb|ifaddrs|net/if|termios|dlfcn|pthread|linux/[a-z_/]+)\\.h>")
set(found "")
foreach(folder ${FOLDERS})
  file(GLOB_RECURSE sources ${ROOT}/${folder}/*.cpp ${ROOT}/${folder}/*.h)
  foreach(source ${sources})
    file(STRINGS ${source} lines)
    set(number 0)
    foreach(line IN LISTS lines)
      math(EXPR number "${number} + 1")
      if(line MATCHES "${pattern}")
        file(RELATIVE_PATH shown ${ROOT} ${source})
        string(APPEND found "  ${shown}:${number}: ${line}\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "system headers outside platform/ (move the call into platform/):\n${found}")
endif()
message(STATUS "no system header outside platform/ in: ${FOLDERS}")
