#include "scratch_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace mediafuzz {
namespace {

std::string folder;

void removeFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "scratch file: %s: %s\n", what, std::strerror(errno));
  std::abort();
}

const std::string& scratchPath() {
  static const std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/media-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) fail("cannot make a folder");
    folder = pattern;
    std::atexit(removeFolder);
    return folder + "/input";
  }();
  return path;
}

}  // namespace

const std::string& writeScratchFile(const std::uint8_t* data, std::size_t size) {
  const std::string& path = scratchPath();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fail("cannot open");
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) fail("cannot write");
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  if (::close(fd) != 0) fail("cannot close");
  return path;
}

}  // namespace mediafuzz
