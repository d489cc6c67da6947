# What the Debian package installs, and how CPack builds it (scripts/package).
# The manual page and the completion scripts are generated at build time by
# the built program from its own command tables (and the opening and usage
# sections of doc/manual.md), so they are never written by hand.

set(ZZ_GENERATED ${CMAKE_BINARY_DIR}/share)
set(ZZ_MANUAL ${ZZ_GENERATED}/man/zozidaruva.1)
# The Markdown manual the page takes its description and usage chapter from.
set(ZZ_MANUAL_TEXT ${PROJECT_SOURCE_DIR}/doc/manual.md)
set(ZZ_README ${PROJECT_SOURCE_DIR}/README.md)

add_custom_command(
  OUTPUT ${ZZ_MANUAL} ${ZZ_MANUAL}.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ZZ_GENERATED}/man
  COMMAND $<TARGET_FILE:zozidaruva> manual-page --manual ${ZZ_MANUAL_TEXT} > ${ZZ_MANUAL}
  # -n: no name or time stamp in the archive, so the same page gives the same bytes.
  COMMAND gzip -9 -n -c ${ZZ_MANUAL} > ${ZZ_MANUAL}.gz
  DEPENDS zozidaruva ${ZZ_MANUAL_TEXT}
  COMMENT "Generating the manual page zozidaruva(1)"
  VERBATIM)

# Each shell's script under the name its completion directory expects.
set(ZZ_COMPLETIONS bash:completions/zozidaruva zsh:completions/_zozidaruva fish:completions/zozidaruva.fish)
set(_zz_completion_files)
foreach(_entry ${ZZ_COMPLETIONS})
  string(REPLACE ":" ";" _parts ${_entry})
  list(GET _parts 0 _shell)
  list(GET _parts 1 _file)
  add_custom_command(
    OUTPUT ${ZZ_GENERATED}/${_file}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ZZ_GENERATED}/completions
    COMMAND $<TARGET_FILE:zozidaruva> completion ${_shell} > ${ZZ_GENERATED}/${_file}
    DEPENDS zozidaruva
    COMMENT "Generating the ${_shell} completion script"
    VERBATIM)
  list(APPEND _zz_completion_files ${ZZ_GENERATED}/${_file})
endforeach()

add_custom_target(zozidaruva_docs ALL DEPENDS ${ZZ_MANUAL}.gz ${_zz_completion_files})

include(GNUInstallDirs)
install(TARGETS zozidaruva RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${ZZ_MANUAL}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${ZZ_GENERATED}/completions/zozidaruva DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${ZZ_GENERATED}/completions/_zozidaruva DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${ZZ_GENERATED}/completions/zozidaruva.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
# The documents keep their places relative to each other, so their links hold.
install(FILES ${ZZ_README} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zozidaruva)
install(FILES ${ZZ_MANUAL_TEXT} ${PROJECT_SOURCE_DIR}/doc/developing.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zozidaruva/doc)

# CPack installs what is built already (scripts/package builds it first)
# instead of building every test and benchmark on the way.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zozidaruva)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Vellari maintainers <vellari@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line tool of the Vellari experiment and feature-flag platform")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# zozidaruva_<version>_<architecture>.deb
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# Depends: from the shared libraries the binary actually links (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The HTTP client library is loaded only when a command first makes a request
# (consent grant's policy service, a replica's snapshot address), so no link
# names it: it is declared here and the computed list is added after it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
