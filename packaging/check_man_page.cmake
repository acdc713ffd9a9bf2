# Fails when a manual page makes groff or man warn, or when its title line
# does not carry the project's version.
# Usage: cmake -DPAGE=file.1 -DVERSION=x.y.z -P check_man_page.cmake

if(NOT EXISTS "${PAGE}")
  message(FATAL_ERROR "missing manual page: ${PAGE}")
endif()

file(STRINGS "${PAGE}" title_lines REGEX "^\\.TH ")
list(LENGTH title_lines title_count)
if(NOT title_count EQUAL 1)
  message(FATAL_ERROR "${PAGE}: expected exactly one .TH line, found ${title_count}")
endif()
if(NOT title_lines MATCHES "\"phototools ${VERSION}\"")
  message(FATAL_ERROR "${PAGE}: .TH does not name phototools ${VERSION}: ${title_lines}")
endif()

function(expect_silent)
  execute_process(COMMAND ${ARGN}
                  RESULT_VARIABLE status
                  OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT err STREQUAL "")
    message(FATAL_ERROR "${ARGN}\nexit status ${status}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

set(ENV{LC_ALL} C.UTF-8)
set(ENV{MANWIDTH} 80)
# man's own seccomp sandbox can fail inside CI containers; the pages are what we test.
set(ENV{MAN_DISABLE_SECCOMP} 1)
expect_silent(groff -ww -z -man -Tutf8 "${PAGE}")
find_program(MAN man)
if(MAN)
  expect_silent(${MAN} --warnings=w -E UTF-8 -P cat -l "${PAGE}")
  if(last_output STREQUAL "")
    message(FATAL_ERROR "man -l ${PAGE} rendered nothing")
  endif()
endif()
