# The Windows build's release artefact, a zip made by CPack:
#
#   cmake --build --preset windows && (cd build/windows && cpack)
#   -> build/windows/ravlon-load-0.1.0-win64.zip
#
# It holds the two programs (statically linked: they need only the system's
# DLLs), the README, the Task Scheduler's command file and the manual pages
# as plain text, all at the top of the zip: unpacked into C:\Ravlon\Programs
# the programs lie where the guide's commands name them. The terminal
# simulator is not part of it: the Linux one serves the tests.
foreach(program ravlon-load ravlon-settings)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION .)
  endif()
endforeach()
install(FILES db/schema/postgres.sql DESTINATION schema)

# The Windows guide of its own and the manual pages, with the zip's own
# layout for the paths they name (the programs and the schema beside them).
# The pages' Linux-only parts (between the comment lines `.\" linux-only {`
# and `.\" linux-only }`) are left out; Windows-only lines, written as
# comments `.\"W ...` that the Linux pages never show, are taken in.
set(RAVLON_BIN_DIR .)
set(RAVLON_DOC_DIR .)
set(RAVLON_SCHEMA_DIR schema)
# The zip's text files end their lines with CR LF, as Windows' own tools
# expect (cmd.exe misreads a command file without them).
configure_file(${PROJECT_SOURCE_DIR}/doc/README-windows.md.in ${PROJECT_BINARY_DIR}/doc/README.md
               @ONLY NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/packaging/load-terminal.cmd
               ${PROJECT_BINARY_DIR}/doc/load-terminal.cmd @ONLY NEWLINE_STYLE CRLF)
install(FILES ${PROJECT_BINARY_DIR}/doc/README.md ${PROJECT_BINARY_DIR}/doc/load-terminal.cmd
        DESTINATION .)
# A new build tree has no man/ yet, and sed's output goes there.
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/man)
foreach(page ravlon-load ravlon-settings)
  execute_process(COMMAND sed -e "/^\\.\\\\\" linux-only {$/,/^\\.\\\\\" linux-only }$/d"
                          -e "s/^\\.\\\\\"W //" ${PROJECT_SOURCE_DIR}/man/${page}.1.in
                  OUTPUT_FILE ${PROJECT_BINARY_DIR}/man/${page}.1.windows.in
                  COMMAND_ERROR_IS_FATAL ANY)
  configure_file(${PROJECT_BINARY_DIR}/man/${page}.1.windows.in ${PROJECT_BINARY_DIR}/man/${page}.1
                 @ONLY)
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/man/ravlon-load.1.in ${PROJECT_SOURCE_DIR}/man/ravlon-settings.1.in)

# Manual pages rendered by the host's man into plain text, without
# hyphenation or justification, so that a name or a phrase searched for is
# found as written (cmake/render_manual_text.cmake).
find_program(RAVLON_MAN man REQUIRED)
find_program(RAVLON_COL col REQUIRED)
set(ravlon_man_texts)
foreach(page ravlon-load ravlon-settings)
  set(output ${PROJECT_BINARY_DIR}/man/${page}.txt)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DMAN=${RAVLON_MAN} -DCOL=${RAVLON_COL}
            -DPAGE=${PROJECT_BINARY_DIR}/man/${page}.1 -DOUTPUT=${output} -P
            ${PROJECT_SOURCE_DIR}/cmake/render_manual_text.cmake
    DEPENDS ${PROJECT_BINARY_DIR}/man/${page}.1 ${PROJECT_SOURCE_DIR}/cmake/render_manual_text.cmake
    COMMENT "Rendering the manual page ${page} as plain text"
    VERBATIM)
  list(APPEND ravlon_man_texts ${output})
endforeach()
add_custom_target(ravlon_man_texts ALL DEPENDS ${ravlon_man_texts})
install(FILES ${ravlon_man_texts} DESTINATION man)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME ravlon-load)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "ravlon-load")
set(CPACK_PACKAGE_FILE_NAME ravlon-load-${PROJECT_VERSION}-win64)
# No folder of CPack's own around the files (see above).
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
include(CPack)
