# Runs inside cpack on the staged tree, as Debian's own tools would finish it:
# - programs stripped of debugging symbols and of the .comment and .note sections;
# - manual pages, the changelog and every other document above 4 KB gzipped, with
#   no name or time stamp inside so that the package builds reproducibly; the
#   copyright file stays plain, where Debian looks for it.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")

file(GLOB programs "${root}/*/bin/*" "${root}/bin/*")
foreach(program ${programs})
  execute_process(COMMAND "${CPACK_PHOTOTOOLS_STRIP}" --remove-section=.comment
                          --remove-section=.note "${program}"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "could not strip ${program}")
  endif()
endforeach()

file(GLOB_RECURSE pages "${root}/*.1")
list(FILTER pages INCLUDE REGEX "/share/man/man1/[^/]+\\.1$")
file(GLOB_RECURSE docs "${root}/*/${CPACK_PHOTOTOOLS_DOC_DIR}/*")
set(compress ${pages})
foreach(doc ${docs})
  file(SIZE "${doc}" size)
  get_filename_component(name "${doc}" NAME)
  if(name STREQUAL "changelog" OR (size GREATER 4096 AND NOT name STREQUAL "copyright"))
    list(APPEND compress "${doc}")
  endif()
endforeach()
foreach(file ${compress})
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "could not compress ${file}")
  endif()
endforeach()
