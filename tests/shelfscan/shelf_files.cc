/*
 * Creates files with known bytes and modification times, reads their status back and runs
 * shelfscan on them. Files are written first and dated afterwards, since writing would replace the
 * time. Times are set and read without following a final link, so both concern the link itself.
 * Failures to set or read them are thrown as exceptions.
 */
#include "shelf_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <stdexcept>

#include "harness/temp_dir.h"

namespace shelfscan_test {

void set_time(const std::string& path, long long seconds, long nanoseconds) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = seconds;
  times[0].tv_nsec = times[1].tv_nsec = nanoseconds;
  if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    throw std::runtime_error("cannot set the time of " + path);
}

void make_file(const std::string& path, const std::string& bytes, long long seconds,
               long nanoseconds) {
  harness::write_file(path, bytes);
  set_time(path, seconds, nanoseconds);
}

std::string sample_bytes(size_t size) {
  std::string bytes(size, '\0');
  // The fixed start value makes the sequence repeatable: a shorter sample is always a prefix of a
  // longer one.
  unsigned state = 2463534242u;
  for (size_t i = 0; i < size; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    bytes[i] = static_cast<char>(state);
  }
  return bytes;
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // Unsigned, so a byte such as 0xff gives the indexes 15 and 15 and not a negative one.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

struct stat status_of(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
  return st;
}

long long mtime_ms_of(const std::string& path) {
  struct stat st = status_of(path);
  return static_cast<long long>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

harness::RunResult shelfscan(std::vector<std::string> args) {
  harness::RunOptions options;
  options.args = std::move(args);
  options.close_input_at_start = true;
  options.timeout = std::chrono::milliseconds(20000);
  return harness::run(harness::program_path("shelfscan"), options);
}

}  // namespace shelfscan_test
