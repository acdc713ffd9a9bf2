// The movie files this run makes: the output, and on the soundtrack road the silent movie.
// A file that the run has not kept is removed when its guard goes (the run failed, or the
// file was temporary) and when SIGTERM, SIGINT or SIGHUP ends the process first. Removal
// happens only to the very file the run created (its device and inode), moved out of reach
// before it is checked (see removal.h), so a file that took its place is never touched. A
// kept movie is never removed.
#pragma once

#include <string>

#include "reelsmith/media.h"
#include "reelsmith/owned_fd.h"
#include "reelsmith/render_error.h"

namespace reelsmith {

// Held around the call that creates a movie file and its registration with created(), so
// that a stopping signal never falls between the two.
class CreationScope {
 public:
  CreationScope();
  ~CreationScope();
  CreationScope(const CreationScope&) = delete;
  CreationScope& operator=(const CreationScope&) = delete;
};

class CreatedMovie {
 public:
  explicit CreatedMovie(std::string path);
  ~CreatedMovie();
  CreatedMovie(const CreatedMovie&) = delete;
  CreatedMovie& operator=(const CreatedMovie&) = delete;

  const std::string& path() const { return path_; }
  // Called inside a CreationScope right after the media component created the file. The
  // run then holds its folder and the file open, a shared lock on the file while it lives,
  // and marks it unfinished, so that a later run can tell it from one left by a run that
  // was killed. Fails with `destination` when the name no longer holds that file.
  Status created(media::FileIdentity identity);
  // The file, open for reading and checked to be the one created; -1 before created() or
  // when the owner may not read it. Borrowed: it stays this object's.
  int descriptor() const { return lock_.get(); }
  // The movie is finished: its unfinished mark goes and it stays, whatever happens next.
  // Fails with `destination` when the mark cannot be taken off (the movie then goes).
  Status keep();

  // The file is this run's and unkept: removes it from its folder, and only it. Fails
  // only when another file stood under its name and had to be left under another one.
  Status removeIfOurs();

 private:
  std::string path_;
  bool registered_ = false, kept_ = false;
  media::FileIdentity identity_;
  OwnedFd folder_;
  OwnedFd lock_;
  bool marked_ = false;
};

// Removes `name` in `folder` when it is a movie file that a run created and that no live
// run holds locked: the leftovers of runs killed outright. With `markRequired`, only a
// file that still carries the unfinished mark qualifies; a finished movie never does.
// Fails only when another file stood under the name and had to be left under another one.
Status removeIfAbandoned(int folder, const char* name, bool markRequired);

// The output path of a request: removes what a killed run left there unfinished, so that
// the request can be run again. Any other file stays, and the run then fails as usual.
Status removeAbandonedMovie(const std::string& path);

// Called by the process entry before any thread starts: the stopping signals go to a
// watcher thread that removes the unkept movies, then ends the process by that signal.
void watchStoppingSignals();

}  // namespace reelsmith
