/*
 * Rewrites a single process-wide descriptor from offset zero on each call, so a caller must be
 * done with one input before writing the next.
 */
#include "scratch_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mediafuzz {
namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "scratch file: %s: %s\n", what, std::strerror(errno));
  std::abort();
}

int scratchDescriptor() {
  static const int fd = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/media-fuzz-XXXXXX";
    int made = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (made < 0) fail("cannot make the file");
    if (::unlink(pattern.c_str()) != 0) fail("cannot unlink the file");
    return made;
  }();
  return fd;
}

}  // namespace

const std::string& writeScratchFile(const std::uint8_t* data, std::size_t size) {
  int fd = scratchDescriptor();
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  // Emptying first drops the tail of a longer earlier input: 10 bytes after 100 must leave 10.
  if (::ftruncate(fd, 0) != 0) fail("cannot empty");
  off_t offset = 0;
  while (size > 0) {
    ssize_t written = ::pwrite(fd, data, size, offset);
    if (written < 0 && errno == EINTR) continue;
    // A write may be partial, so the loop advances by what was taken; zero counts as failure,
    // since retrying it might never end.
    if (written <= 0) fail("cannot write");
    data += written;
    size -= static_cast<std::size_t>(written);
    offset += written;
  }
  return path;
}

}  // namespace mediafuzz
