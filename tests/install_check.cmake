# Installs the build tree into a staging prefix and checks that it holds the
# programs, their manual pages, the schema files and the documentation,
# that the pages and the guide name the paths of that prefix (made when
# installed, not when configured), and that the installed tool runs.
#   cmake -DBUILD_DIR=... -DSTAGE_DIR=... -P install_check.cmake
file(REMOVE_RECURSE ${STAGE_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${STAGE_DIR}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
set(expected
    bin/ravlon-load bin/ravlon-settings bin/ravlon-terminal bin/ravlon-fleet
    share/man/man1/ravlon-load.1.gz share/man/man1/ravlon-settings.1.gz
    share/man/man1/ravlon-terminal.1.gz share/man/man1/ravlon-fleet.1.gz
    share/ravlon-load/schema/sqlite.sql share/ravlon-load/schema/postgres.sql
    share/doc/ravlon-load/README.md share/doc/ravlon-load/copyright
    share/doc/ravlon-load/changelog.gz
    share/doc/ravlon-load/examples/ravlon-load@.service
    share/doc/ravlon-load/examples/ravlon-load@.timer
    share/doc/ravlon-load/examples/ravlon-fleet@.service
    share/doc/ravlon-load/examples/ravlon-fleet@.timer
    share/doc/ravlon-load/examples/ravlon-fleet-array.sbatch
    share/doc/ravlon-load/examples/ravlon-fleet-indexed-job.yaml
    share/doc/ravlon-load/examples/ravlon-fleet-rules.yml)
foreach(path ${expected})
  if(NOT EXISTS ${STAGE_DIR}/${path})
    message(FATAL_ERROR "the installation lacks ${path}")
  endif()
endforeach()

# The pages and the guide name this prefix, and no placeholder is left.
execute_process(COMMAND gzip -dc ${STAGE_DIR}/share/man/man1/ravlon-load.1.gz
                OUTPUT_VARIABLE page)
file(READ ${STAGE_DIR}/share/doc/ravlon-load/README.md guide)
file(READ ${STAGE_DIR}/share/doc/ravlon-load/examples/ravlon-load@.service unit)
foreach(what page guide unit)
  if(${what} MATCHES "@[A-Z_]+@")
    message(FATAL_ERROR "the installed ${what} keeps a placeholder: ${CMAKE_MATCH_0}")
  endif()
  # The project's own files lie under the prefix; the system's libraries
  # (such as the ODBC drivers under /usr/lib) do not.
  if(${what} MATCHES "/usr/(bin|sbin|share|local)/")
    message(FATAL_ERROR "the installed ${what} names ${CMAKE_MATCH_0}, not the prefix ${STAGE_DIR}")
  endif()
endforeach()
string(FIND "${page}" "${STAGE_DIR}/share/ravlon-load/schema/" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the installed page does not name ${STAGE_DIR}/share/ravlon-load/schema/")
endif()
string(FIND "${unit}" "ExecStart=${STAGE_DIR}/bin/ravlon-load " at)
if(at EQUAL -1)
  message(FATAL_ERROR "the installed unit does not start ${STAGE_DIR}/bin/ravlon-load")
endif()

execute_process(COMMAND ${STAGE_DIR}/bin/ravlon-load RESULT_VARIABLE code OUTPUT_VARIABLE out
                WORKING_DIRECTORY ${STAGE_DIR})
if(NOT code EQUAL 91 OR NOT out STREQUAL "fehlender Parameter\n")
  message(FATAL_ERROR "the installed ravlon-load did not refuse a missing argument: ${code} ${out}")
endif()
# The installed ravlon-fleet finds the ravlon-load beside it: without a
# settings key it goes on to refuse for the missing key.
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=RAVLON_SETTINGS_KEY
                        --unset=RAVLON_SETTINGS_KEY_FILE ${STAGE_DIR}/bin/ravlon-fleet *STO t1
                RESULT_VARIABLE code ERROR_VARIABLE err WORKING_DIRECTORY ${STAGE_DIR})
if(NOT code EQUAL 2 OR NOT err MATCHES "RAVLON_SETTINGS_KEY is not set")
  message(FATAL_ERROR "the installed ravlon-fleet did not find its ravlon-load: ${code} ${err}")
endif()
file(REMOVE_RECURSE ${STAGE_DIR})
