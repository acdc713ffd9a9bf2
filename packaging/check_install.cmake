# Installs the build into a fresh prefix and checks that every built program,
# every manual page, the copyright file and photolib's completion land where a
# Debian system looks for them; then installs it again as `make install` does,
# under DESTDIR, and checks that the uninstall script leaves no file behind.
# Usage: cmake -DBUILD_DIR=... -DPREFIX=... -DPROGRAMS=a;b -DPAGES=a;b
#              -DUNINSTALL=script -P check_install.cmake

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

foreach(path share/doc/phototools/copyright share/bash-completion/completions/photolib)
  if(NOT EXISTS "${PREFIX}/${path}")
    list(APPEND missing "${PREFIX}/${path}")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")

set(destdir "${PREFIX}-destdir")
file(REMOVE_RECURSE "${destdir}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${destdir}
                        ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix /usr/local
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "DESTDIR install failed (${status}):\n${err}")
endif()
if(NOT EXISTS "${destdir}/usr/local/bin")
  message(FATAL_ERROR "DESTDIR install placed nothing under ${destdir}/usr/local")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${destdir}
                        "${UNINSTALL}" "${BUILD_DIR}" /usr/local
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "uninstall failed (${status}):\n${err}")
endif()
file(GLOB_RECURSE left "${destdir}/*")
file(REMOVE_RECURSE "${destdir}")
if(left)
  list(JOIN left "\n  " listing)
  message(FATAL_ERROR "left after uninstall:\n  ${listing}")
endif()

if(missing)
  list(JOIN missing "\n  " listing)
  message(FATAL_ERROR "not installed:\n  ${listing}")
endif()
