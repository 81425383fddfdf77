# Installation of the programs, their manual pages, the schema files and the
# README, and the Debian package built from them with CPack:
#
#   cmake --install build/release --prefix /tmp/stage
#   (cd build/release && cpack -G DEB)
include(GNUInstallDirs)

install(TARGETS ravlon-load ravlon-settings ravlon-terminal
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages are installed compressed, as Debian keeps them; man reads both.
find_program(RAVLON_GZIP gzip REQUIRED)
set(ravlon_man_pages ravlon-load.1 ravlon-settings.1 ravlon-terminal.1)
set(ravlon_man_outputs)
foreach(page ${ravlon_man_pages})
  set(source ${PROJECT_SOURCE_DIR}/man/${page})
  set(output ${PROJECT_BINARY_DIR}/man/${page}.gz)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${RAVLON_GZIP} -9 -n -c ${source} > ${output}
    DEPENDS ${source}
    COMMENT "Compressing the manual page ${page}"
    VERBATIM)
  list(APPEND ravlon_man_outputs ${output})
endforeach()
add_custom_target(ravlon_man_pages ALL DEPENDS ${ravlon_man_outputs})
install(FILES ${ravlon_man_outputs} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Each manual page renders without a single warning of man or troff.
find_program(RAVLON_MAN man)
if(RAVLON_MAN)
  foreach(page ${ravlon_man_pages})
    add_test(NAME man.${page}
             COMMAND sh -c "warnings=$(env LC_ALL=C.UTF-8 MANWIDTH=80 \"$0\" --warnings -l \"$1\" 2>&1 >/dev/null); printf '%s' \"$warnings\"; test -z \"$warnings\""
                     ${RAVLON_MAN} ${PROJECT_SOURCE_DIR}/man/${page})
  endforeach()
endif()

install(FILES db/schema/sqlite.sql db/schema/postgres.sql
        DESTINATION ${CMAKE_INSTALL_DATADIR}/ravlon-load/schema)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package. dpkg-shlibdeps declares the shared libraries the
# programs link (libsqlite3, libpq, libstdc++, libc).
set(RAVLON_PACKAGE_MAINTAINER "ravlon-load developers <ravlon-load@localhost>"
    CACHE STRING "Maintainer named in the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ravlon-load)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "ravlon-load")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "loads registry entries from the database into a time-recording terminal")
set(CPACK_PACKAGE_DESCRIPTION
    "ravlon-load is a console batch tool of a time-management installation. One run
loads the configuration entries of one time-recording terminal from the
installation's database (SQLite or PostgreSQL) over TCP port 5010, records the
load in the terminal's row of the database and reports through a run log, a
result line and an exit code. The package also holds ravlon-settings, which
writes the enciphered installation settings file, and ravlon-terminal, a
terminal simulator for trials and tests.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${RAVLON_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The PostgreSQL client library and the ODBC driver manager are loaded at
# run time, not linked, so dpkg-shlibdeps cannot see them: they are declared
# here. (The ODBC drivers themselves are the installation's choice.)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libpq5, libodbc2")
include(CPack)

# The installation holds every file it promises, and the installed tool runs.
add_test(NAME install.staging
         COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR}
                 -DSTAGE_DIR=${PROJECT_BINARY_DIR}/install-check
                 -P ${PROJECT_SOURCE_DIR}/tests/install_check.cmake)
