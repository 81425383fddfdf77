# The Windows build's release artefact, a zip made by CPack:
#
#   cmake --build --preset windows && (cd build/windows && cpack)
#   -> build/windows/ravlon-load-0.1.0-win64.zip
#
# It holds the two programs (statically linked: they need only the system's
# DLLs), the README and the manual pages as plain text. The terminal
# simulator is not part of it: the Linux one serves the tests.
foreach(program ravlon-load ravlon-settings)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION .)
  endif()
endforeach()
install(FILES db/schema/postgres.sql DESTINATION schema)

# The manual pages and the administrator's guide, with the zip's own layout
# for the paths they name (the programs and the schema beside them).
set(RAVLON_BIN_DIR .)
set(RAVLON_DOC_DIR .)
set(RAVLON_SCHEMA_DIR schema)
configure_file(${PROJECT_SOURCE_DIR}/doc/README.md.in ${PROJECT_BINARY_DIR}/doc/README.md @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/doc/README.md DESTINATION .)
foreach(page ravlon-load ravlon-settings)
  configure_file(${PROJECT_SOURCE_DIR}/man/${page}.1.in ${PROJECT_BINARY_DIR}/man/${page}.1 @ONLY)
endforeach()

# Manual pages rendered by the host's man into plain text.
find_program(RAVLON_MAN man REQUIRED)
find_program(RAVLON_COL col REQUIRED)
set(ravlon_man_texts)
foreach(page ravlon-load ravlon-settings)
  set(output ${PROJECT_BINARY_DIR}/man/${page}.txt)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 MANWIDTH=80 ${RAVLON_MAN} -l
            ${PROJECT_BINARY_DIR}/man/${page}.1 | ${RAVLON_COL} -bx > ${output}
    DEPENDS ${PROJECT_BINARY_DIR}/man/${page}.1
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
set(CPACK_STRIP_FILES ON)
include(CPack)
