# Makes the manual pages, the documentation and the package's copyright and
# changelog for the prefix of the installation, and installs them. Included
# by install(CODE) at install time, when CMAKE_INSTALL_PREFIX is the prefix
# actually installed to (/usr under CPack); with RAVLON_GENERATE_ONLY it
# only writes them into RAVLON_OUTPUT_DIR (the build tree's copy).

# Returns in `out` the directory `dir` (relative to the prefix, or absolute).
function(ravlon_installed_dir out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

ravlon_installed_dir(RAVLON_BIN_DIR "${RAVLON_REL_BINDIR}")
ravlon_installed_dir(RAVLON_DATA_DIR "${RAVLON_REL_DATADIR}")
ravlon_installed_dir(RAVLON_MAN_DIR "${RAVLON_REL_MANDIR}")
ravlon_installed_dir(RAVLON_DOC_DIR "${RAVLON_REL_DOCDIR}")
set(RAVLON_SCHEMA_DIR "${RAVLON_DATA_DIR}/ravlon-load/schema")

set(man_out "${RAVLON_OUTPUT_DIR}/man")
set(doc_out "${RAVLON_OUTPUT_DIR}/doc")
foreach(page ${RAVLON_MAN_PAGES})
  configure_file("${RAVLON_SOURCE_DIR}/man/${page}.in" "${man_out}/${page}" @ONLY)
endforeach()
foreach(doc ${RAVLON_DOCS})
  configure_file("${RAVLON_SOURCE_DIR}/doc/${doc}.in" "${doc_out}/${doc}" @ONLY)
endforeach()
configure_file("${RAVLON_SOURCE_DIR}/packaging/copyright" "${doc_out}/copyright" @ONLY)
configure_file("${RAVLON_SOURCE_DIR}/packaging/changelog.in" "${doc_out}/changelog" @ONLY)
if(RAVLON_GENERATE_ONLY)
  return()
endif()

# Debian keeps manual pages and changelogs compressed (man reads both);
# -n keeps the time stamp out, so the same sources give the same bytes.
function(ravlon_gzip file)
  execute_process(COMMAND "${RAVLON_GZIP}" -9 -n -f -k "${file}" COMMAND_ERROR_IS_FATAL ANY)
endfunction()
set(pages)
foreach(page ${RAVLON_MAN_PAGES})
  ravlon_gzip("${man_out}/${page}")
  list(APPEND pages "${man_out}/${page}.gz")
endforeach()
ravlon_gzip("${doc_out}/changelog")
file(INSTALL ${pages} DESTINATION "${RAVLON_MAN_DIR}/man1"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(docs "${doc_out}/README.md" "${doc_out}/copyright" "${doc_out}/changelog.gz")
file(INSTALL ${docs} DESTINATION "${RAVLON_DOC_DIR}"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(examples)
foreach(doc ${RAVLON_DOCS})
  if(NOT doc STREQUAL "README.md")
    list(APPEND examples "${doc_out}/${doc}")
  endif()
endforeach()
file(INSTALL ${examples} DESTINATION "${RAVLON_DOC_DIR}/examples"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
