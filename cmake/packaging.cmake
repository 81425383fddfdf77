# Installation of the programs, their manual pages, the schema files and the
# administrator's documentation, and the Debian package built from them with
# CPack (scripts/package builds it the way Debian builds packages):
#
#   cmake --install build/release --prefix /tmp/stage
#   (cd build/release && cpack -G DEB)
if(WIN32)
  # The Windows build's artefact is a zip of its own.
  include(${PROJECT_SOURCE_DIR}/cmake/windows_package.cmake)
  return()
endif()
include(GNUInstallDirs)

install(TARGETS ravlon-load ravlon-settings ravlon-terminal
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# ravlon-fleet is built on Linux only.
if(TARGET ravlon-fleet)
  install(TARGETS ravlon-fleet RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES db/schema/sqlite.sql db/schema/postgres.sql
        DESTINATION ${CMAKE_INSTALL_DATADIR}/ravlon-load/schema)

set(RAVLON_PACKAGE_MAINTAINER "ravlon-load developers <ravlon-load@example.org>"
    CACHE STRING "Maintainer named in the Debian package and its changelog")

# The manual pages and the documentation name installed paths, so they are
# made when installed: install(CODE) sees the prefix of the installation
# (/usr under CPack, the value of --prefix), which configure time does not.
# The build tree holds a copy for the configured prefix, for the checks and
# for reading before installing (man -l build/release/man/ravlon-load.1).
find_program(RAVLON_GZIP gzip REQUIRED)
set(ravlon_man_pages ravlon-load.1 ravlon-settings.1 ravlon-terminal.1)
set(ravlon_docs README.md ravlon-load@.service ravlon-load@.timer)
if(TARGET ravlon-fleet)
  list(APPEND ravlon_man_pages ravlon-fleet.1)
  # The fleet's recipes: a systemd unit and timer per back-office host, a
  # Slurm job array, a Kubernetes Indexed Job; Prometheus' alerting rules
  # on its metrics file.
  list(APPEND ravlon_docs ravlon-fleet@.service ravlon-fleet@.timer ravlon-fleet-array.sbatch
       ravlon-fleet-indexed-job.yaml ravlon-fleet-rules.yml)
endif()
execute_process(COMMAND date -u -R -d "${RAVLON_RELEASE_DATE} 00:00:00 UTC"
                OUTPUT_VARIABLE RAVLON_CHANGELOG_DATE OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
set(ravlon_generate_settings
    "set(RAVLON_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
set(RAVLON_OUTPUT_DIR \"${PROJECT_BINARY_DIR}/install-generated\")
set(RAVLON_GZIP \"${RAVLON_GZIP}\")
set(PROJECT_VERSION \"${PROJECT_VERSION}\")
set(RAVLON_RELEASE_DATE \"${RAVLON_RELEASE_DATE}\")
set(RAVLON_CHANGELOG_DATE \"${RAVLON_CHANGELOG_DATE}\")
set(RAVLON_PACKAGE_MAINTAINER \"${RAVLON_PACKAGE_MAINTAINER}\")
set(RAVLON_MAN_PAGES \"${ravlon_man_pages}\")
set(RAVLON_DOCS \"${ravlon_docs}\")
set(RAVLON_REL_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
set(RAVLON_REL_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
set(RAVLON_REL_MANDIR \"${CMAKE_INSTALL_MANDIR}\")
set(RAVLON_REL_DOCDIR \"${CMAKE_INSTALL_DOCDIR}\")
")
install(CODE "${ravlon_generate_settings}
include(\"${PROJECT_SOURCE_DIR}/cmake/install_documents.cmake\")")

# The build tree's copy, for the configured prefix.
file(WRITE ${PROJECT_BINARY_DIR}/generate-documents.cmake "${ravlon_generate_settings}
set(CMAKE_INSTALL_PREFIX \"${CMAKE_INSTALL_PREFIX}\")
set(RAVLON_OUTPUT_DIR \"${PROJECT_BINARY_DIR}\")
set(RAVLON_GENERATE_ONLY ON)
include(\"${PROJECT_SOURCE_DIR}/cmake/install_documents.cmake\")
")
set(ravlon_document_sources)
foreach(page ${ravlon_man_pages})
  list(APPEND ravlon_document_sources ${PROJECT_SOURCE_DIR}/man/${page}.in)
  list(APPEND ravlon_document_outputs ${PROJECT_BINARY_DIR}/man/${page})
endforeach()
foreach(doc ${ravlon_docs})
  list(APPEND ravlon_document_sources ${PROJECT_SOURCE_DIR}/doc/${doc}.in)
  list(APPEND ravlon_document_outputs ${PROJECT_BINARY_DIR}/doc/${doc})
endforeach()
add_custom_command(
  OUTPUT ${ravlon_document_outputs}
  COMMAND ${CMAKE_COMMAND} -P ${PROJECT_BINARY_DIR}/generate-documents.cmake
  DEPENDS ${ravlon_document_sources} ${PROJECT_SOURCE_DIR}/cmake/install_documents.cmake
  COMMENT "Making the manual pages and the documentation"
  VERBATIM)
add_custom_target(ravlon_documents ALL DEPENDS ${ravlon_document_outputs})

if(BUILD_TESTING)
  # Each manual page renders without a single warning of man or troff.
  find_program(RAVLON_MAN man)
  if(RAVLON_MAN)
    foreach(page ${ravlon_man_pages})
      add_test(NAME man.${page}
               COMMAND sh -c "warnings=$(env LC_ALL=C.UTF-8 MANWIDTH=80 \"$0\" --warnings -l \"$1\" 2>&1 >/dev/null); printf '%s' \"$warnings\"; test -z \"$warnings\""
                       ${RAVLON_MAN} ${PROJECT_BINARY_DIR}/man/${page})
    endforeach()
  endif()
  # The fleet's systemd unit and timer pass systemd's own check, with the
  # built program in ExecStart.
  find_program(RAVLON_SYSTEMD_ANALYZE systemd-analyze)
  if(RAVLON_SYSTEMD_ANALYZE AND TARGET ravlon-fleet)
    add_test(NAME doc.ravlon-fleet-units
             COMMAND sh ${PROJECT_SOURCE_DIR}/tests/verify_fleet_units.sh ${RAVLON_SYSTEMD_ANALYZE}
                     ${PROJECT_BINARY_DIR}/doc $<TARGET_FILE:ravlon-fleet>)
  endif()
  # The installation holds every file it promises, with the paths of its
  # own prefix in the pages, and the installed tool runs.
  add_test(NAME install.staging
           COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR}
                   -DSTAGE_DIR=${PROJECT_BINARY_DIR}/install-check
                   -P ${PROJECT_SOURCE_DIR}/tests/install_check.cmake)
endif()

# The Debian package. dpkg-shlibdeps declares the shared libraries the
# programs link (libsqlite3, libstdc++, libc).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ravlon-load)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "ravlon-load")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "loads registry entries from the database into a time-recording terminal")
set(CPACK_PACKAGE_DESCRIPTION
    "ravlon-load is a console batch tool of a time-management installation. One run
loads the configuration entries of one time-recording terminal from the
installation's database (SQLite, PostgreSQL, or any database behind an ODBC
data source) over TCP port 5010, records the
load in the terminal's row of the database and reports through a run log, a
result line and an exit code. The package also holds ravlon-settings, which
writes the enciphered installation settings file, ravlon-fleet, which loads
many terminals of an installation at once, and ravlon-terminal, a terminal
simulator for trials and tests.")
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
