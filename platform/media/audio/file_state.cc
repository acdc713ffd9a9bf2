/*
 * Reads a file's identity, size and times into a value that can be compared later, leaving it
 * unknown when they cannot be read or are too fresh.
 */
#include "platform/media/audio/file_state.h"

#include <sys/stat.h>

#include <ctime>

namespace media {
namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
constexpr std::int64_t kRacyNanoseconds = 2 * kNanosecondsPerSecond;

std::int64_t nanoseconds(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * kNanosecondsPerSecond + time.tv_nsec;
}

}  // namespace

FileState fileStateOf(const std::string& path) {
  FileState state;
  struct stat info;
  struct timespec now;
  if (::stat(path.c_str(), &info) != 0 || ::clock_gettime(CLOCK_REALTIME, &now) != 0) return state;
  // A change 1.5 s ago leaves the state unknown, one exactly 2 s ago passes; a change time in the
  // future counts as recent.
  if (nanoseconds(now) - nanoseconds(info.st_ctim) < kRacyNanoseconds) return state;
  state.known = true;
  state.device = info.st_dev;
  state.inode = info.st_ino;
  state.size = info.st_size;
  state.modified = nanoseconds(info.st_mtim);
  state.changed = nanoseconds(info.st_ctim);
  return state;
}

}  // namespace media
