# add_fuzz_target(NAME CMAKE_TARGET SOURCES...): a libFuzzer target built from NAME.cc and
# the given sources with the sanitizers, joined to the aggregate CMAKE_TARGET, and a test
# that replays its committed corpus (corpus/NAME) so that a regression shows in ctest.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "FUZZ=ON needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
endif()

function(add_fuzz_target name aggregate)
  add_executable(${name} ${name}.cc ${ARGN})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined
                         -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  if(NOT TARGET ${aggregate})
    add_custom_target(${aggregate})
  endif()
  add_dependencies(${aggregate} ${name})
  add_test(NAME FuzzCorpus.${name}
           COMMAND ${name} -runs=0 ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
endfunction()
