// The movie files a run created: removed when unkept, only while their name still holds
// them; and the sweep of silent movies that killed runs left, which spares live ones.
#include "reelsmith/created_movie.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "harness/name_swapper.h"
#include "harness/temp_dir.h"
#include "reelsmith/silent_movie.h"

namespace reelsmith {
namespace {

media::FileIdentity identityOf(const std::string& path) {
  struct stat info;
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

TEST(ReelsmithCreatedMovie, UnkeptMovieGoesAndAKeptOneStays) {
  harness::TempDir dir;
  for (bool keep : {false, true}) {
    std::string path = dir / (keep ? "kept.mp4" : "unkept.mp4");
    {
      CreatedMovie movie(path);
      harness::write_file(path, "movie");
      ASSERT_TRUE(movie.created(identityOf(path)).ok());
      if (keep) {
        ASSERT_TRUE(movie.keep().ok());
      }
    }
    EXPECT_EQ(harness::exists(path), keep) << path;
  }
}

TEST(ReelsmithCreatedMovie, WhatTookTheNameIsNeverRemoved) {
  harness::TempDir dir;
  std::string path = dir / "movie.mp4", other = dir / "other.txt";
  harness::write_file(other, "someone else's");
  for (bool link : {false, true}) {
    {
      CreatedMovie movie(path);
      harness::write_file(path, "movie");
      ASSERT_TRUE(movie.created(identityOf(path)).ok());  // holds the file open
      ::unlink(path.c_str());
      if (link) {
        ASSERT_EQ(::symlink(other.c_str(), path.c_str()), 0);
      } else {
        harness::write_file(path, "a new file under the same name");
      }
    }
    EXPECT_TRUE(harness::exists(path)) << link;
    EXPECT_EQ(harness::read_file(other), "someone else's");
    ::unlink(path.c_str());
  }
}

TEST(ReelsmithCreatedMovie, RegistrationFailsWhenTheNameNoLongerHoldsTheFile) {
  harness::TempDir dir;
  std::string path = dir / "movie.mp4";
  harness::write_file(path, "movie");
  media::FileIdentity identity = identityOf(path);
  // Open, as the writer holds it, so that the replacement cannot reuse its inode.
  int writer = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(writer, 0);
  ::unlink(path.c_str());
  harness::write_file(path, "replacement");
  {
    CreatedMovie movie(path);
    Status status = movie.created(identity);
    ASSERT_NE(status.renderError(), nullptr);
    EXPECT_EQ(status.renderError()->errorCase(), RenderError::Case::destination);
  }
  EXPECT_EQ(harness::read_file(path), "replacement");
  ::close(writer);
}

bool markedUnfinished(const std::string& path) {
  return ::getxattr(path.c_str(), "user.reelsmith.unfinished", nullptr, 0) >= 0;
}

// A killed run's unfinished output carries the mark and no lock: the next run for that
// name removes it. A finished movie, a file of someone else's and a live run's stay.
TEST(ReelsmithCreatedMovie, OnlyAnAbandonedUnfinishedOutputIsRemoved) {
  harness::TempDir dir;
  std::string abandoned = dir / "abandoned.mp4", finished = dir / "finished.mp4",
              foreign = dir / "foreign.mp4", live = dir / "live.mp4";
  {
    CreatedMovie movie(finished);
    harness::write_file(finished, "movie");
    ASSERT_TRUE(movie.created(identityOf(finished)).ok());
    if (!markedUnfinished(finished)) GTEST_SKIP() << "no user attributes on this file system";
    ASSERT_TRUE(movie.keep().ok());
  }
  EXPECT_FALSE(markedUnfinished(finished));
  harness::write_file(foreign, "the user's");
  for (const std::string& path : {abandoned, live}) {
    harness::write_file(path, "partial");
    ASSERT_EQ(::setxattr(path.c_str(), "user.reelsmith.unfinished", "1", 1, 0), 0);
  }
  int holder = ::open(live.c_str(), O_RDONLY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_SH), 0);

  for (const std::string& path : {abandoned, finished, foreign, live}) removeAbandonedMovie(path);
  EXPECT_FALSE(harness::exists(abandoned));
  EXPECT_TRUE(harness::exists(finished));
  EXPECT_TRUE(harness::exists(foreign));
  EXPECT_TRUE(harness::exists(live));
  ::close(holder);
}

// A run marks its silent movie only once it holds the lock, so an unmarked one may be a
// live run's that is just being created: another run's sweep must leave it.
TEST(ReelsmithSilentMovies, OnlyUnlockedSilentMoviesOfDeadRunsAreSwept) {
  harness::TempDir dir;
  std::string stale = silentMovieName(), live = silentMovieName(), linked = silentMovieName();
  std::string starting = silentMovieName();
  harness::write_file(dir / stale, "left by kill -9");
  harness::write_file(dir / live, "in use");
  harness::write_file(dir / starting, "created, not yet locked");
  for (const std::string& name : {stale, live}) {
    if (::setxattr((dir / name).c_str(), "user.reelsmith.unfinished", "1", 1, 0) != 0)
      GTEST_SKIP() << "no user attributes on this file system";
  }
  ASSERT_EQ(::symlink((dir / live).c_str(), (dir / linked).c_str()), 0);
  std::string lowerCase = stale;
  for (char& c : lowerCase) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string others[] = {"silent-notes.mp4", lowerCase, "movie.mp4", stale + ".bak"};
  for (const std::string& name : others) harness::write_file(dir / name, "not a silent movie");
  int holder = ::open((dir / live).c_str(), O_RDONLY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_SH), 0);

  removeStaleSilentMovies(dir.path());
  EXPECT_FALSE(harness::exists(dir / stale));
  EXPECT_TRUE(harness::exists(dir / live));
  EXPECT_TRUE(harness::exists(dir / linked));
  EXPECT_TRUE(harness::exists(dir / starting));
  for (const std::string& name : others) EXPECT_TRUE(harness::exists(dir / name)) << name;
  ::close(holder);
}

constexpr int kRaceTries = 400;

// Waits until the racer has swapped at least once, so that it is running.
void waitForSwap(const std::string& decoy, const std::string& ours) {
  while (harness::read_file(decoy) != ours) {
  }
}

// A racer exchanging the movie's name with its own file, back and forth, while the run
// removes its movie (a failed or stopped run) or sweeps a killed run's: whatever the
// timing, the racer's file is never deleted, and only the run's own file may go.
TEST(ReelsmithCreatedMovie, AnExchangingRacerNeverLosesItsFile) {
  harness::TempDir dir;
  const std::string racers = "the racer's own file", ours = "partial movie";
  for (bool sweep : {false, true}) {
    int lost = 0, ourLeft = 0;
    for (int attempt = 0; attempt < kRaceTries; ++attempt) {
      std::string name = sweep ? silentMovieName() : "movie.mp4";
      std::string path = dir / name, decoy = dir / "decoy";
      harness::write_file(decoy, racers);
      harness::write_file(path, ours);
      if (sweep) {
        if (::setxattr(path.c_str(), "user.reelsmith.unfinished", "1", 1, 0) != 0)
          GTEST_SKIP() << "no user attributes on this file system";
        harness::NameSwapper racer(path, decoy);
        waitForSwap(decoy, ours);
        removeStaleSilentMovies(dir.path());
      } else {
        CreatedMovie movie(path);
        ASSERT_TRUE(movie.created(identityOf(path)).ok());
        harness::NameSwapper racer(path, decoy);
        waitForSwap(decoy, ours);
        movie.removeIfOurs();
      }
      lost += harness::names_holding(dir.path(), racers).size() != 1;
      ourLeft += !harness::names_holding(dir.path(), ours).empty();
      for (const std::string& left : harness::names_holding(dir.path(), ours))
        ::unlink((dir / left).c_str());
      for (const std::string& left : harness::names_holding(dir.path(), racers))
        ::unlink((dir / left).c_str());
    }
    EXPECT_EQ(lost, 0) << (sweep ? "sweep" : "removal") << ": the racer's file was lost";
    // Most removals win the race; one the racer keeps moving may stay, never the reverse.
    EXPECT_LT(ourLeft, kRaceTries) << sweep;
  }
}

}  // namespace
}  // namespace reelsmith
