# Installs the build into a fresh prefix and checks that every built program
# and every manual page lands where a Debian system looks for it.
# Usage: cmake -DBUILD_DIR=... -DPREFIX=... -DPROGRAMS=a;b -DPAGES=a;b -P check_install.cmake

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status
                OUTPUT_QUIET
                ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${err}")
endif()

set(missing)
foreach(program ${PROGRAMS})
  set(path "${PREFIX}/bin/${program}")
  if(NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
    list(APPEND missing "${path}")
  else()
    execute_process(COMMAND test -x "${path}" RESULT_VARIABLE not_executable)
    if(not_executable)
      list(APPEND missing "${path} (not executable)")
    endif()
  endif()
endforeach()
foreach(page ${PAGES})
  set(path "${PREFIX}/share/man/man1/${page}.1")
  if(NOT EXISTS "${path}")
    list(APPEND missing "${path}")
  endif()
endforeach()

file(REMOVE_RECURSE "${PREFIX}")
if(missing)
  list(JOIN missing "\n  " listing)
  message(FATAL_ERROR "not installed:\n  ${listing}")
endif()
