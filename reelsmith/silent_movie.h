// The temporary silent movie of the soundtrack road: a fresh name next to the output, and
// its removal when the road ends, however it ends, also when the host stops the run with
// a termination signal.
#pragma once

#include <string>

namespace reelsmith {

// "silent-" + a fresh upper-case UUID + ".mp4": a name no other run uses.
std::string silentMovieName();

// Removes the file at `path` when it goes out of scope, or when SIGTERM, SIGINT or SIGHUP
// ends the process first. A file that was never made or cannot be removed changes nothing.
class SilentMovieRemoval {
 public:
  explicit SilentMovieRemoval(std::string path);
  ~SilentMovieRemoval();
  SilentMovieRemoval(const SilentMovieRemoval&) = delete;
  SilentMovieRemoval& operator=(const SilentMovieRemoval&) = delete;

 private:
  std::string path_;
};

}  // namespace reelsmith
