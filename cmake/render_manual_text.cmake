# Renders the manual page PAGE as plain text into OUTPUT for the Windows
# zip, so that a name or a phrase searched for is found as written: 80
# columns, no hyphenation (--nh), no justification (--nj), and no line break
# after a hyphen either (the page is rendered with `.cflags 0` for the
# hyphen and the dash first); col -bx takes out the overstrikes and tabs;
# lines end with CR LF.
#
#   cmake -DMAN=man -DCOL=col -DPAGE=ravlon-load.1 -DOUTPUT=ravlon-load.txt -P render_manual_text.cmake
file(READ ${PAGE} page)
file(WRITE ${OUTPUT}.roff ".cflags 0 -\\[hy]\\[em]\n${page}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 MANWIDTH=80 ${MAN} --nh --nj -l
                        ${OUTPUT}.roff
                COMMAND ${COL} -bx
                OUTPUT_VARIABLE text
                RESULTS_VARIABLE results
                ERROR_VARIABLE errors)
file(REMOVE ${OUTPUT}.roff)
if(NOT results STREQUAL "0;0" OR text STREQUAL "")
  message(FATAL_ERROR "man could not render ${PAGE} (${results}): ${errors}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
