# Fails unless the newest changelog entry is for this name and version.
# Usage: cmake -DCHANGELOG=file -DNAME=phototools -DVERSION=x.y.z -P check_changelog.cmake
file(STRINGS "${CHANGELOG}" lines LIMIT_COUNT 1)
if(NOT lines MATCHES "^${NAME} \\(${VERSION}\\) ")
  message(FATAL_ERROR "${CHANGELOG} starts with '${lines}', not an entry for ${NAME} ${VERSION}")
endif()
