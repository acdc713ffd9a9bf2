// The fields of a status record that differ between platforms.
#pragma once

#include <stdint.h>
#include <sys/stat.h>

namespace shelfscan {

// Modification time in milliseconds, the remainder below a millisecond dropped. Computed
// without overflow traps: a time that far out wraps instead of crashing the run.
inline int64_t mtime_ms(const struct stat& st) {
#ifdef __APPLE__
  const struct timespec& t = st.st_mtimespec;
#else
  const struct timespec& t = st.st_mtim;
#endif
  uint64_t ms =
      static_cast<uint64_t>(t.tv_sec) * 1000u + static_cast<uint64_t>(t.tv_nsec / 1000000);
  return static_cast<int64_t>(ms);
}

// True when the file's content is not stored locally (a cloud placeholder). Linux has no
// such marker, so there every file counts as local.
inline bool online_only(const struct stat& st) {
#ifdef __APPLE__
  return (st.st_flags & SF_DATALESS) != 0;
#else
  (void)st;
  return false;
#endif
}

}  // namespace shelfscan
