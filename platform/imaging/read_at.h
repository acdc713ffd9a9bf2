// Reading a whole span of a photo by offset, so the descriptor's own position is neither
// used nor moved: the decoders' header readers share the descriptor with libvips.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace imaging {

// False when the file ends first or a read fails; resumes after partial reads and
// interruptions.
inline bool readExactlyAt(int fd, void* out, std::size_t size, off_t offset) {
  auto* at = static_cast<char*>(out);
  while (size > 0) {
    ssize_t got = ::pread(fd, at, size, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += got;
    size -= static_cast<std::size_t>(got);
    offset += got;
  }
  return true;
}

}  // namespace imaging
