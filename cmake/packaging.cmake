# What `cmake --install` and the Debian package hold, laid out as Debian's
# policy asks: the program, its manual page gzipped, the package's
# changelog and copyright under share/doc/quorvel, and what lintian is
# told to let be.  The runner's own part is bench/CMakeLists.txt's.

# Who maintains the package, for its Maintainer field and its changelog:
# by default the packager Debian's tools know of (DEBFULLNAME and DEBEMAIL),
# else the author of the sources' last commit.
set(default_maintainer "")
if(DEFINED ENV{DEBEMAIL} AND NOT "$ENV{DEBEMAIL}" STREQUAL "")
  set(default_maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(
      COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} log -1 "--format=%an <%ae>"
      OUTPUT_VARIABLE default_maintainer OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_QUIET)
  endif()
endif()
set(QUORVEL_PACKAGE_MAINTAINER "${default_maintainer}" CACHE STRING
    "The Debian package's maintainer, as \"Name <address>\"")
if(QUORVEL_PACKAGE_MAINTAINER STREQUAL "")
  message(WARNING "No package maintainer known: set "
                  "-DQUORVEL_PACKAGE_MAINTAINER=\"Name <address>\" (or "
                  "DEBFULLNAME and DEBEMAIL) before making a Debian package")
endif()
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUORVEL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_CONTACT "${QUORVEL_PACKAGE_MAINTAINER}")

# Compressed without a name or a time stamp, so that the same sources give
# the same files.
set(gzipped "")
function(add_gzipped source output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND sh -c "gzip -n -9 -c \"$0\" > \"$1\"" ${source} ${output}
    DEPENDS ${source} VERBATIM)
  set(gzipped ${gzipped} ${output} PARENT_SCOPE)
endfunction()

set(docs ${PROJECT_BINARY_DIR}/docs)
file(MAKE_DIRECTORY ${docs})
configure_file(packaging/changelog ${docs}/changelog @ONLY)
add_gzipped(${PROJECT_SOURCE_DIR}/docs/Quorvel.1 ${docs}/Quorvel.1.gz)
add_gzipped(${docs}/changelog ${docs}/changelog.gz)
add_custom_target(gzipped_docs ALL DEPENDS ${gzipped})

set(package_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/quorvel)
install(TARGETS Quorvel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${docs}/Quorvel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${docs}/changelog.gz packaging/copyright
        DESTINATION ${package_docdir})
install(FILES packaging/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
        RENAME quorvel)
